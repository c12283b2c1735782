#pragma once

// Engine-internal: the one pipeline of a voice visit. Only the engine's .cpp files see it.

#include "platform/rtc/gst_support.h"
#include "platform/rtc/rtc_types.h"

#include <QCoroTask>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <memory>

namespace gstrtc {

struct VisitSettings {
    QString sourceDescription; // replaces the microphone when set (tests, benchmarks)
    QString sinkDescription;   // replaces the output device when set
    SoundSettings sound;
    int captureTimeoutMs = 5000;
    // Level meters on the microphone, every received track and the output (tests only:
    // each costs a pass over every sample).
    bool measureLevels = false;
};

// Bus state shared with GStreamer's threads: level readings and the first error.
struct BusState {
    QMutex lock;
    QHash<QString, double> levels;
    QString firstError;
    GstElement* pipeline = nullptr; // read and cleared on the UI thread only
};

// source → volume → convert → resample → opusenc → rtpopuspay → tee (one branch per peer),
// and the received tracks → audiomixer → volume → convert → resample → sink.
class Visit : public QObject {
    Q_OBJECT
public:
    // Builds and starts the pipeline; completes once the microphone delivers audio.
    // Fails with RtcError on a missing element, a device that does not open, an error
    // on the bus, or silence from the source for longer than the capture time-out.
    static QCoro::Task<std::shared_ptr<Visit>> start(VisitSettings settings);
    ~Visit() override;

    GstElement* pipeline() const { return _pipeline; }
    GstElement* tee() const { return _tee; }
    GstElement* mixer() const { return _mixer; }

    // A connection starts or stops taking the encoder's packets (UI thread). Short frames
    // cost a packet per peer every 10 ms: past a few peers the encoder sends 20 ms ones.
    void addSender();
    void removeSender();

    void setMicMuted(bool muted);
    // Volumes and the speaker switch at once. A new output is swapped in while the visit
    // runs; a device that is gone gives way to the default one. The pipeline runs on the
    // clock of its microphone (or of nothing it could lose): an output that is the clock
    // itself is kept until the next visit, as is the microphone. Nothing to swap when a
    // test description replaces the output.
    void applySound(const SoundSettings& sound);
    bool measuresLevels() const { return _settings.measureLevels; }

    // Latest RMS in dBFS of the level element called `name`; -inf when none yet.
    double levelDb(const QString& name) const;
    double capturedLevelDb() const { return levelDb(QStringLiteral("capturelevel")); }
    double outputLevelDb() const { return levelDb(QStringLiteral("outputlevel")); }
    // A pipeline-unique element name with this prefix.
    QString uniqueName(const QString& prefix);

    // Ends the visit: the pipeline goes to NULL and releases the devices.
    void stop();
    bool isRunning() const { return _pipeline && !_stopped; }

Q_SIGNALS:
    void captureSettled();

private:
    explicit Visit(VisitSettings settings);
    void _build();
    void _watchCapture();
    void _settleCapture(const QString& error);
    GstElement* _add(const char* factory, const char* name = nullptr);
    GstElement* _level(const char* name);
    GstElement* _makeSource() const;
    GstElement* _makeSink() const;
    bool _sinkIsClock() const;
    // Adds a new output after `before` and starts it; null when neither the chosen nor
    // the default device starts.
    GstElement* _installSink(GstElement* before);
    // Holds the mix at the output's pad, then replaces the output on the UI loop.
    void _blockForSinkSwap();
    void _replaceSink();
    void _fitFrames();

    VisitSettings _settings;
    std::shared_ptr<BusState> _bus = std::make_shared<BusState>();
    GstElement* _pipeline = nullptr;
    GstElement* _sink = nullptr;
    GstElement* _beforeSink = nullptr;
    GstElement* _micVolume = nullptr;
    GstElement* _encoder = nullptr;
    GstElement* _tee = nullptr;
    GstElement* _mixer = nullptr;
    GstElement* _speakerVolume = nullptr;
    int _names = 0;
    int _senders = 0;
    bool _captureSettled = false;
    QString _captureError;
    bool _stopped = false;
    bool _sinkSwapPending = false;
};

} // namespace gstrtc
