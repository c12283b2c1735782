#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

// The PulseAudio server the test script starts for the sound tests, driven with pactl:
// null sinks stand in for speakers, and their monitors for microphones.
class PulseSound {
public:
    PulseSound() = default;
    PulseSound(const PulseSound&) = delete;
    PulseSound& operator=(const PulseSound&) = delete;
    ~PulseSound() {
        stopTones();
        for (const QString& module : std::as_const(_modules))
            pactl({QStringLiteral("unload-module"), module});
    }

    // Whether a sound server answers (tests skip without one).
    static bool available() { return pactl({QStringLiteral("info")}).has_value(); }

    // A null sink called `name`; its monitor source is "<name>.monitor". `description`
    // (one word) is what the user reads for it; the server's own default otherwise.
    bool addSink(const QString& name, const QString& description = {}) {
        QStringList args = {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                            QStringLiteral("sink_name=") + name};
        if (!description.isEmpty())
            args << QStringLiteral("sink_properties=device.description=") + description;
        const auto module = pactl(args);
        if (!module)
            return false;
        _modules.insert(name, module->trimmed());
        return true;
    }

    // The sink goes, and its monitor with it: a device unplugged. What played into it
    // stops first (the server would move it to another sink).
    bool removeSink(const QString& name) {
        stopTone(name);
        const QString module = _modules.take(name);
        return !module.isEmpty() && pactl({QStringLiteral("unload-module"), module}).has_value();
    }

    // The server's default output; its monitor is the default input.
    static QString defaultSink() {
        return pactl({QStringLiteral("get-default-sink")}).value_or(QString()).trimmed();
    }

    // A suspended sink takes no sound and its monitor records none: a stalled microphone.
    bool suspendSink(const QString& name, bool suspended) {
        return pactl({QStringLiteral("suspend-sink"), name,
                      suspended ? QStringLiteral("1") : QStringLiteral("0")})
            .has_value();
    }

    // A steady tone played into `sink` until this object goes: the voice of a test user.
    void playTone(const QString& sink, int freq) {
        auto player = std::make_unique<QProcess>();
        player->start(QStringLiteral("gst-launch-1.0"),
                      {QStringLiteral("-q"), QStringLiteral("audiotestsrc"),
                       QStringLiteral("is-live=true"), QStringLiteral("volume=0.5"),
                       QStringLiteral("freq=%1").arg(freq), QStringLiteral("!"),
                       QStringLiteral("pulsesink"), QStringLiteral("device=") + sink});
        stopTone(sink);
        _players.insert(sink, player.release());
    }

    void stopTone(const QString& sink) {
        if (QProcess* p = _players.take(sink)) {
            p->kill();
            p->waitForFinished(3000);
            delete p;
        }
    }

    void stopTones() {
        for (const QString& sink : _players.keys())
            stopTone(sink);
    }

private:
    static std::optional<QString> pactl(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("pactl"), args);
        if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    QMap<QString, QString> _modules;   // sink name → module
    QMap<QString, QProcess*> _players; // sink name → the tone played into it
};
