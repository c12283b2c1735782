/*
 * Runs one capture at a time as a visit and hands out the objects that work on it. getUserMedia
 * has to finish first: it replaces the previous visit, starts a new one, hooks up its meter and
 * signals, and returns a stream whose single track controls that visit. createPeerConnection then
 * builds connections on the same visit and throws when none is running. Sound settings and level
 * readings go through the shared visit pointer too.
 */
#include "platform/rtc/gst_rtc_engine.h"

#include "platform/rtc/gst_peer_connection.h"
#include "platform/rtc/gst_send_meter.h"
#include "platform/rtc/gst_visit.h"

#include <limits>

namespace {

// Ties the meter attached in getUserMedia to the lookup in sentLevelDb; both must use the same
// name.
const QString kSentLevel = QStringLiteral("sentlevel");

// The microphone track: disabling it mutes the capture, stopping it ends the visit.
class MicTrack : public MediaTrack {
public:
    explicit MicTrack(std::weak_ptr<gstrtc::Visit> visit) : _visit(std::move(visit)) {}
    TrackKind kind() const override { return TrackKind::Audio; }
    bool enabled() const override { return _enabled; }
    void setEnabled(bool enabled) override {
        _enabled = enabled;
        // The track holds the visit weakly, so a stream kept too long can't keep it alive; once it
        // is gone, only the flag changes.
        if (auto visit = _visit.lock())
            visit->setMicMuted(!enabled);
    }
    void stop() override {
        if (auto visit = _visit.lock())
            visit->stop();
    }

private:
    std::weak_ptr<gstrtc::Visit> _visit;
    bool _enabled = true;
};

class MicStream : public LocalStream {
public:
    explicit MicStream(std::weak_ptr<gstrtc::Visit> visit) : _track(std::move(visit)) {}
    // The pointer leads into this stream, so it is valid only as long as the stream lives.
    QList<MediaTrack*> tracks() const override { return {const_cast<MicTrack*>(&_track)}; }

private:
    MicTrack _track;
};

} // namespace

GstRtcEngine::GstRtcEngine(Options options, QObject* parent)
    : RtcEngine(parent), _options(std::move(options)) {}

GstRtcEngine::~GstRtcEngine() {
    // Connections share ownership of the visit, so dropping the engine's pointer alone might not
    // end it.
    if (_visit)
        _visit->stop();
}

QCoro::Task<std::unique_ptr<LocalStream>> GstRtcEngine::getUserMedia() {
    if (_visit)
        _visit->stop();
    // While the new capture starts, or if it fails, the engine has no visit: createPeerConnection
    // throws and levels read -inf.
    _visit.reset();
    gstrtc::VisitSettings settings;
    settings.sourceDescription = _options.sourceDescription;
    settings.sinkDescription = _options.sinkDescription;
    settings.sound = _sound;
    settings.captureTimeoutMs = _options.captureTimeoutMs;
    settings.measureLevels = _options.measureLevels;
    settings.voiceProcessing = _options.voiceProcessing;
    // The engine can be destroyed during the wait below, so members are touched only after this
    // pointer is checked.
    const QPointer<GstRtcEngine> self(this);
    std::shared_ptr<gstrtc::Visit> visit = co_await gstrtc::Visit::start(settings);
    if (!self)
        throw RtcError(QStringLiteral("engine gone"));
    _visit = visit;
    // Whether the user is speaking shows on the voice page; without the meter it never does.
    gstrtc::attachSendMeter(visit->pipeline(), kSentLevel,
                            (_options.measureLevels ? 50 : 100) * GST_MSECOND);
    connect(visit.get(), &gstrtc::Visit::captureChanged, this, &RtcEngine::captureChanged);
    connect(visit.get(), &gstrtc::Visit::deviceFallbackChanged, this,
            &RtcEngine::deviceFallbackChanged);
    // A fallback chosen during the start came before the connections above, so it is announced
    // here.
    if (visit->deviceFallback().any())
        Q_EMIT deviceFallbackChanged();
    // A silence that began while the capture was starting is news too.
    if (!visit->captureDelivering())
        Q_EMIT captureChanged(false);
    co_return std::make_unique<MicStream>(visit);
}

QCoro::Task<std::unique_ptr<PeerConnection>> GstRtcEngine::createPeerConnection(RtcConfig config) {
    if (!_visit || !_visit->isRunning())
        throw RtcError(QStringLiteral("no capture running"));
    co_return std::make_unique<gstrtc::GstPeerConnection>(_visit, config, _options);
}

void GstRtcEngine::applySound(const SoundSettings& sound) {
    // Kept even without a visit, so that the next getUserMedia starts with it.
    _sound = sound;
    if (_visit)
        _visit->applySound(sound);
}

DeviceFallback GstRtcEngine::deviceFallback() const {
    // A visit stopped through its track stays in the pointer until the next getUserMedia, hence
    // the second check.
    return _visit && _visit->isRunning() ? _visit->deviceFallback() : DeviceFallback{};
}

double GstRtcEngine::sentLevelDb() const {
    return _visit && _visit->isRunning() ? _visit->levelDb(kSentLevel)
                                         : -std::numeric_limits<double>::infinity();
}

double GstRtcEngine::capturedLevelDb() const {
    return _visit ? _visit->capturedLevelDb() : -std::numeric_limits<double>::infinity();
}

double GstRtcEngine::outputLevelDb() const {
    return _visit ? _visit->outputLevelDb() : -std::numeric_limits<double>::infinity();
}
