#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

// Tells who is speaking from how loud each person is: someone speaks while their level is
// over the threshold, and for a short hang-over after it, so that the pauses between words
// do not flicker. Reads the levels only while it watches anyone, and says only what
// changes.
class SpeakingWatch : public QObject {
    Q_OBJECT
public:
    struct Options {
        double thresholdDb = -45.0; // speech is well above, a quiet room well below
        int hangOverMs = 300;
        int intervalMs = 50;
    };
    // `levelDb` answers a person's level in dBFS now (-inf for nothing).
    using LevelOf = std::function<double(const QString& userId)>;

    explicit SpeakingWatch(LevelOf levelDb, QObject* parent = nullptr)
        : SpeakingWatch(std::move(levelDb), Options{}, parent) {}
    SpeakingWatch(LevelOf levelDb, Options options, QObject* parent = nullptr);

    // Whom to watch; those no longer listed stop speaking (and are told so).
    void watch(const QStringList& userIds);
    bool isSpeaking(const QString& userId) const { return _speaking.contains(userId); }

Q_SIGNALS:
    void speakingChanged(const QString& userId, bool speaking);

private:
    void _read();

    LevelOf _levelDb;
    Options _options;
    QStringList _watched;
    QTimer _tick;
    QElapsedTimer _clock;
    QHash<QString, qint64> _speaking; // who speaks, with when they were last loud (ms)
};
