#pragma once

// Engine-internal: the one pipeline of a voice visit. Only the engine's .cpp files see it.

#include "platform/rtc/gst_device_slot.h"
#include "platform/rtc/gst_receivers.h"
#include "platform/rtc/gst_send_encoders.h"
#include "platform/rtc/gst_support.h"
#include "platform/rtc/rtc_types.h"

#include <QCoroTask>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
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
    bool voiceProcessing = true;
};

// Bus state shared with GStreamer's threads: level readings and the first error.
struct BusState {
    QMutex lock;
    QHash<QString, double> levels;
    QString firstError;
    GstElement* pipeline = nullptr; // read and cleared on the UI thread only
    QPointer<class Visit> visit;    // told of errors, on the UI thread
};

// source → volume → convert → resample → voice processing → tee → the encoders and
// sending branches (SendEncoders), and the received tracks (Receivers) → audiomixer →
// volume → echo probe → convert → resample → sink. The visit alone adds and removes both
// kinds of branch. The processing hears what the probe saw played, and takes it out of
// the microphone's sound.
// The pipeline runs on the system's monotonic clock: the microphone and the output follow
// it, so a microphone that stalls holds up neither playback nor the connections.
class Visit : public QObject {
    Q_OBJECT
public:
    // Builds and starts the pipeline; completes once the microphone delivers audio, or
    // after a short grace while it does not (captureChanged tells when it starts).
    // Fails with RtcError on a missing element, a device that does not open, or an error
    // on the bus while starting.
    static QCoro::Task<std::shared_ptr<Visit>> start(VisitSettings settings);
    ~Visit() override;

    GstElement* pipeline() const { return _pipeline; }
    // What the connections receive: decoded and mixed into the one output.
    const std::shared_ptr<Receivers>& receivers() const { return _receivers; }
    SendEncoders& encoders() { return *_encoders; }
    // Whether the microphone delivered within the capture time-out.
    bool captureDelivering() const { return _delivering; }

    void setMicMuted(bool muted);
    // Volumes, the speaker switch and the devices at once: another microphone or output is
    // swapped in while the visit runs, and a device that is gone gives way to the default
    // one until it comes back. Nothing to swap where a test description replaces a device.
    void applySound(const SoundSettings& sound);
    // Which chosen devices are missing, the default ones standing in.
    DeviceFallback deviceFallback() const;
    // `source` posted an error: a device that fails mid-call gives way to the default one.
    void elementFailed(GstObject* source);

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
    // The microphone stopped delivering for longer than the capture time-out, or
    // delivers again.
    void captureChanged(bool delivering);
    void deviceFallbackChanged();

private:
    explicit Visit(VisitSettings settings);
    void _build();
    void _watchCapture();
    void _checkCapture();
    void _settleCapture(const QString& error);
    GstElement* _add(const char* factory, const char* name = nullptr);
    GstElement* _level(const char* name);
    // The echo canceller on the capture side and its probe on the playback side; both
    // null when the elements are missing or processing is off.
    std::pair<GstElement*, GstElement*> _voiceProcessing();
    // The element for a device (empty: the default one), or the test description.
    GstElement* _makeSource(const QString& deviceId) const;
    GstElement* _makeSink(const QString& deviceId) const;
    void _playSilence();
    void _watchDevices();

    VisitSettings _settings;
    std::shared_ptr<BusState> _bus = std::make_shared<BusState>();
    GstElement* _pipeline = nullptr;
    DeviceSlot* _source = nullptr;
    DeviceSlot* _sink = nullptr;
    GstElement* _beforeSink = nullptr;
    GstElement* _micVolume = nullptr;
    GstElement* _mixer = nullptr;
    GstElement* _speakerVolume = nullptr;
    std::unique_ptr<SendEncoders> _encoders;
    std::shared_ptr<Receivers> _receivers;
    // Monotonic time in µs of the microphone's last buffer; 0 before the first.
    std::shared_ptr<std::atomic<gint64>> _lastCapture = std::make_shared<std::atomic<gint64>>(0);
    gint64 _startedUs = 0;
    bool _delivering = true;
    int _names = 0;
    bool _captureSettled = false;
    QString _captureError;
    bool _stopped = false;
};

} // namespace gstrtc
