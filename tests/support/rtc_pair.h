#pragma once

#include "platform/rtc/rtc_engine.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

// Two peer connections wired to each other directly, without a signalling service:
// offer, answer and every candidate handed across. Candidates that come before the
// other side has its remote description wait for it.
class RtcPair {
public:
    RtcPair(PeerConnection& a, PeerConnection& b) : _a(&a), _b(&b) {
        _wire(a, b, _forB, _bReady);
        _wire(b, a, _forA, _aReady);
    }

    // The descriptions of the last negotiation.
    SessionDescription offer;
    SessionDescription answer;
    // Changes the offer on its way to the answerer (another endpoint's ways of offering).
    std::function<void(QString& sdp)> editOffer;

    QCoro::Task<void> negotiate() {
        offer = co_await _a->createOffer();
        co_await _a->setLocalDescription(offer);
        SessionDescription delivered = offer;
        if (editOffer)
            editOffer(delivered.sdp);
        co_await _b->setRemoteDescription(delivered);
        _bReady = true;
        co_await _flush(*_b, _forB);
        answer = co_await _b->createAnswer();
        co_await _b->setLocalDescription(answer);
        co_await _a->setRemoteDescription(answer);
        _aReady = true;
        co_await _flush(*_a, _forA);
    }

private:
    void _wire(PeerConnection& from, PeerConnection& to, QList<IceCandidate>& held, bool& ready) {
        QPointer<PeerConnection> target(&to);
        QObject::connect(&from, &PeerConnection::iceCandidate, &to,
                         [target, &held, &ready](const IceCandidate& c) {
                             if (!ready)
                                 held.append(c);
                             else if (target)
                                 target->addCandidate(c);
                         });
    }

    static QCoro::Task<void> _flush(PeerConnection& to, QList<IceCandidate>& held) {
        const QList<IceCandidate> all = std::exchange(held, {});
        for (const IceCandidate& c : all)
            co_await to.addCandidate(c);
    }

    PeerConnection* _a;
    PeerConnection* _b;
    QList<IceCandidate> _forA;
    QList<IceCandidate> _forB;
    bool _aReady = false;
    bool _bReady = false;
};
