#include "services/speaking_watch.h"

SpeakingWatch::SpeakingWatch(LevelOf levelDb, Options options, QObject* parent)
    : QObject(parent), _levelDb(std::move(levelDb)), _options(options) {
    _tick.setInterval(_options.intervalMs);
    connect(&_tick, &QTimer::timeout, this, &SpeakingWatch::_read);
    _clock.start();
}

void SpeakingWatch::watch(const QStringList& userIds) {
    _watched = userIds;
    const QStringList speaking = _speaking.keys();
    for (const QString& id : speaking) {
        if (!_watched.contains(id)) {
            _speaking.remove(id);
            Q_EMIT speakingChanged(id, false);
        }
    }
    if (_watched.isEmpty())
        _tick.stop();
    else if (!_tick.isActive())
        _tick.start();
}

void SpeakingWatch::_read() {
    const qint64 now = _clock.elapsed();
    // A copy: a listener may change whom we watch.
    const QStringList watched = _watched;
    for (const QString& id : watched) {
        const bool loud = _levelDb(id) > _options.thresholdDb;
        const auto it = _speaking.find(id);
        if (loud) {
            if (it != _speaking.end()) {
                it.value() = now;
                continue;
            }
            _speaking.insert(id, now);
            Q_EMIT speakingChanged(id, true);
        } else if (it != _speaking.end() && now - it.value() > _options.hangOverMs) {
            _speaking.erase(it);
            Q_EMIT speakingChanged(id, false);
        }
    }
}
