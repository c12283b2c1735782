#pragma once

#include <QtGlobal>
#include <optional>

namespace gstrtc {

// How long a connection's receiver waits for late or lost packets before concealing them.
// Everything we play waits that long, so it starts short and grows only when packets
// really come late; after a long quiet spell it shrinks again, a step at a time.
class PlayoutDelay {
public:
    PlayoutDelay(int floorMs, int ceilingMs);

    int currentMs() const { return _currentMs; }

    // Fed with the receiver's totals: packets that came after their time, and the mean
    // inter-arrival jitter. Returns the new wait when it changes.
    std::optional<int> observe(quint64 lateTotal, double jitterMs, qint64 nowMs);

private:
    int _floorMs;
    int _ceilingMs;
    int _currentMs;
    quint64 _lateSeen = 0;
    std::optional<qint64> _calmSinceMs;
};

} // namespace gstrtc
