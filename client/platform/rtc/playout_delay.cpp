#include "platform/rtc/playout_delay.h"

#include <algorithm>
#include <cmath>

namespace gstrtc {

namespace {

// A late packet is a lost one: the wait grows by a whole voice frame at once.
constexpr int kGrowMs = 20;
constexpr int kShrinkMs = 10;
// How long without a late packet before the wait shrinks by one step.
constexpr qint64 kCalmMs = 15000;
// Waiting three times the mean jitter lets almost every packet arrive in time.
constexpr double kJitterShare = 3.0;

} // namespace

PlayoutDelay::PlayoutDelay(int floorMs, int ceilingMs)
    : _floorMs(floorMs), _ceilingMs(std::max(floorMs, ceilingMs)), _currentMs(floorMs) {}

std::optional<int> PlayoutDelay::observe(quint64 lateTotal, double jitterMs, qint64 nowMs) {
    // A receiver made again starts counting from zero.
    const quint64 late = lateTotal >= _lateSeen ? lateTotal - _lateSeen : lateTotal;
    _lateSeen = lateTotal;
    const int forJitter = int(std::ceil(std::max(0.0, jitterMs) * kJitterShare));
    int next = _currentMs;
    if (late > 0 || forJitter > _currentMs) {
        next = std::max(late > 0 ? _currentMs + kGrowMs : _currentMs, forJitter);
        _calmSinceMs = nowMs;
    } else if (!_calmSinceMs) {
        _calmSinceMs = nowMs;
    } else if (nowMs - *_calmSinceMs >= kCalmMs) {
        next = std::max({_currentMs - kShrinkMs, forJitter, _floorMs});
        _calmSinceMs = nowMs;
    }
    next = std::clamp(next, _floorMs, _ceilingMs);
    if (next == _currentMs)
        return std::nullopt;
    _currentMs = next;
    return next;
}

} // namespace gstrtc
