#pragma once

// Engine-internal: the received tracks of a visit, decoded and mixed into its one output.

#include "platform/rtc/gst_support.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

namespace gstrtc {

// The tracks received on one connection. Shared with GStreamer's threads.
class ReceiveSet {
public:
    // The names of its level meters, one per Opus track.
    QStringList levelNames() const;

private:
    friend class Receivers;
    mutable std::mutex _lock;
    bool _closed = false;
    QString _namePrefix;
    int _count = 0;
    double _gain = 1.0;
    bool _fec = false;
    QList<GstElement*> _decoders; // refs
    QList<GstElement*> _volumes;  // refs, inside the decoders
    QStringList _levelNames;
};

// Every received track: depayloaded, decoded to mono, measured, set to its sender's
// volume and handed to the visit's mixer; a track that is not Opus is swallowed. The
// visit owns it; each connection holds one set.
class Receivers {
public:
    // `frequentLevels`: meters read every 50 ms instead of every 100 ms (tests).
    Receivers(GstElement* pipeline, GstElement* mixer, bool frequentLevels);
    ~Receivers();
    Receivers(const Receivers&) = delete;
    Receivers& operator=(const Receivers&) = delete;

    // The set of a new connection; `namePrefix` makes its element names unique.
    std::shared_ptr<ReceiveSet> open(const QString& namePrefix);
    // A track arrived on `pad` of a connection's element; any thread.
    void add(ReceiveSet& set, GstPad* pad);
    // The sender's loudness in the mix, 0..2, for its tracks now and later (UI thread).
    void setVolume(ReceiveSet& set, double gain);
    // From now on the set's decoders recover a lost packet from the next one's FEC, where
    // the sender adds it: each plays one packet later for it, so only a lossy connection
    // turns this on (UI thread).
    void recoverLosses(ReceiveSet& set);
    // Takes no more tracks into `set` (any thread).
    void stop(ReceiveSet& set);
    // Unlinks the set's tracks from the mix and removes them, once nothing feeds them any
    // more (UI thread).
    void remove(ReceiveSet& set);

private:
    GstElement* _pipeline; // ref
    GstElement* _mixer;    // ref
    guint64 _levelIntervalNs;
};

} // namespace gstrtc
