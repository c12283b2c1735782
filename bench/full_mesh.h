/*
 * Connects all engines pairwise inside one blocking constructor, finishing the negotiation of one
 * pair before it begins the next. Four engines give 6 pairs and 12 peer connections.
 */
#pragma once

#include "platform/rtc/gst_rtc_engine.h"
#include "support/rtc_pair.h"

#include <QCoroTask>
#include <memory>
#include <vector>

// Every pair of engines connected over loopback, each side sending its microphone: the
// mesh a room of engines.size() people makes.
struct FullMesh {
    std::vector<std::unique_ptr<PeerConnection>> pcs;
    // Declared after pcs, so the pairs are destroyed before the connections they were built on.
    std::vector<std::unique_ptr<RtcPair>> pairs;

    FullMesh(const std::vector<std::unique_ptr<GstRtcEngine>>& engines,
             const std::vector<std::unique_ptr<LocalStream>>& mics) {
        // mics runs parallel to engines: it needs an entry for every engine, each with at least
        // one track.
        for (size_t i = 0; i < engines.size(); ++i) {
            for (size_t j = i + 1; j < engines.size(); ++j) {
                auto a = QCoro::waitFor(engines[i]->createPeerConnection(RtcConfig{}));
                auto b = QCoro::waitFor(engines[j]->createPeerConnection(RtcConfig{}));
                a->addTrack(*mics[i]->tracks().first(), *mics[i]);
                b->addTrack(*mics[j]->tracks().first(), *mics[j]);
                pairs.push_back(std::make_unique<RtcPair>(*a, *b));
                QCoro::waitFor(pairs.back()->negotiate());
                // Moving the pointer leaves the connection at its address, so the reference handed
                // to RtcPair stays valid.
                pcs.push_back(std::move(a));
                pcs.push_back(std::move(b));
            }
        }
    }
};
