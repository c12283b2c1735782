#include "platform/rtc/gst_visit.h"

#include "platform/rtc/gst_device_watch.h"
#include "platform/rtc/gst_devices.h"
#include "platform/rtc/rtc_types.h"

#include <QCoroSignal>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace gstrtc {

namespace {

// Every element a visit needs; checked before anything is built.
const QStringList kRequired = {
    QStringLiteral("volume"),        QStringLiteral("level"),        QStringLiteral("audioconvert"),
    QStringLiteral("audioresample"), QStringLiteral("capsfilter"),   QStringLiteral("opusenc"),
    QStringLiteral("rtpopuspay"),    QStringLiteral("tee"),          QStringLiteral("queue"),
    QStringLiteral("webrtcbin"),     QStringLiteral("rtpopusdepay"), QStringLiteral("opusdec"),
    QStringLiteral("audiomixer"),
};

constexpr guint64 kLevelIntervalNs = 50 * GST_MSECOND;
// Small device buffers keep the mouth-to-ear time short.
constexpr gint64 kSourceBufferUs = 40000;
constexpr gint64 kSourceLatencyUs = 10000;
// The output's buffer is most of the playback delay: 15 ms in 5 ms segments (10 ms lost
// clicks on a busy machine).
constexpr gint64 kSinkBufferUs = 15000;
constexpr gint64 kSinkLatencyUs = 5000;
// How late the mix may reach the output and still play on time; the mixer and a
// conversion take well under a millisecond.
constexpr guint64 kSinkDeadlineNs = 5 * GST_MSECOND;
// The mixer's output buffers.
constexpr guint64 kMixBufferNs = 10 * GST_MSECOND;
// Echo suppression past the canceller: stronger levels eat into speech over speech.
constexpr const char* kEchoSuppression = "moderate";
// The gain control lifts what the noise suppression leaves as it lifts a quiet voice: at
// the moderate level steady noise ends only about 5 dB lower, at the high one over 10 dB
// (the level browsers use for calls), the voice within a decibel.
constexpr const char* kNoiseSuppression = "high";

// How long a start waits for the microphone's first sound before it completes anyway
// (a silent microphone is no failure; captureChanged follows it).
constexpr int kStartGraceMs = 1000;

void setIfPresent(GstElement* element, const char* property, gint64 value) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property))
        g_object_set(element, property, value, nullptr);
}

GstElement* makeDefaultDevice(const char* preferred, const char* fallback) {
    GstElement* element = gst_element_factory_make(preferred, nullptr);
    return element ? element : gst_element_factory_make(fallback, nullptr);
}

// A device end of the sound: its element kind, the default elements in order, and our
// buffer sizes.
struct DeviceEnd {
    const char* kind; // "audioinput" or "audiooutput"
    const char* preferred;
    const char* fallback;
    gint64 bufferUs;
    gint64 latencyUs;
};

// The device `deviceId` with our buffer sizes, or the default one for an empty id; null
// when that device is not present.
GstElement* makeDeviceEnd(const DeviceEnd& end, const QString& deviceId) {
    GstElement* element = deviceId.isEmpty()
                              ? makeDefaultDevice(end.preferred, end.fallback)
                              : createDeviceElement(QString::fromLatin1(end.kind), deviceId);
    if (element) {
        setIfPresent(element, "buffer-time", end.bufferUs);
        setIfPresent(element, "latency-time", end.latencyUs);
    }
    return element;
}

// A test pipeline described in place of a device.
GstElement* makeTestEnd(const QString& description, const char* role) {
    GError* error = nullptr;
    GstElement* bin =
        gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (!bin)
        throw RtcError(QString::fromLatin1(role) + takeError(error));
    return bin;
}

void setCaps(GstElement* capsfilter, const char* description) {
    GstCaps* caps = gst_caps_from_string(description);
    g_object_set(capsfilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

bool linkChain(const QList<GstElement*>& chain) {
    for (qsizetype i = 1; i < chain.size(); ++i) {
        if (!gst_element_link(chain.at(i - 1), chain.at(i)))
            return false;
    }
    return true;
}

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* bus = static_cast<std::shared_ptr<BusState>*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ELEMENT: {
        if (auto rms = levelRmsDb(gst_message_get_structure(message))) {
            const QString name = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
            QMutexLocker lock(&(*bus)->lock);
            (*bus)->levels.insert(name, *rms);
        }
        break;
    }
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) +
                             QStringLiteral(": ") + takeError(error);
        QMutexLocker lock(&(*bus)->lock);
        if ((*bus)->firstError.isEmpty())
            (*bus)->firstError = text;
        lock.unlock();
        // A device that fails mid-call is replaced on the UI loop.
        auto* source = GST_OBJECT(gst_object_ref(GST_MESSAGE_SRC(message)));
        const std::shared_ptr<BusState> state = *bus;
        postToUi([state, source] {
            if (state->visit)
                state->visit->elementFailed(source);
            gst_object_unref(source);
        });
        break;
    }
    case GST_MESSAGE_LATENCY: {
        // A branch was added or removed: the pipeline's latency is computed again, on the
        // UI loop (doing it from a streaming thread can deadlock).
        const std::shared_ptr<BusState> state = *bus;
        postToUi([state] {
            if (state->pipeline)
                gst_bin_recalculate_latency(GST_BIN(state->pipeline));
        });
        break;
    }
    default:
        break;
    }
    // Nobody pops the bus: everything is handled here.
    return GST_BUS_DROP;
}

} // namespace

Visit::Visit(VisitSettings settings) : _settings(std::move(settings)) {}

Visit::~Visit() {
    stop();
    _bus->pipeline = nullptr;
    if (_pipeline) {
        GstBus* bus = gst_element_get_bus(_pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(_pipeline);
    }
}

QCoro::Task<std::shared_ptr<Visit>> Visit::start(VisitSettings settings) {
    ensureInit();
    const QStringList missing = missingFactories(kRequired);
    if (!missing.isEmpty())
        throw RtcError(QStringLiteral("missing GStreamer elements: ") + missing.join(u", "));
    std::shared_ptr<Visit> visit(new Visit(std::move(settings)));
    visit->_build();
    visit->_watchCapture();
    if (gst_element_set_state(visit->_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        QMutexLocker lock(&visit->_bus->lock);
        const QString error = visit->_bus->firstError;
        lock.unlock();
        visit->stop();
        throw RtcError(error.isEmpty() ? QStringLiteral("the audio pipeline did not start")
                                       : error);
    }
    if (!visit->_captureSettled) {
        QTimer grace;
        grace.setSingleShot(true);
        QObject::connect(&grace, &QTimer::timeout, visit.get(),
                         [v = visit.get()] { v->_settleCapture({}); });
        grace.start(std::min(kStartGraceMs, visit->_settings.captureTimeoutMs));
        co_await qCoro(visit.get(), &Visit::captureSettled);
    }
    if (!visit->_captureError.isEmpty()) {
        visit->stop();
        throw RtcError(visit->_captureError);
    }
    visit->_watchDevices();
    co_return visit;
}

GstElement* Visit::_add(const char* factory, const char* name) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element)
        throw RtcError(QStringLiteral("cannot create GStreamer element ") +
                       QString::fromUtf8(factory));
    gst_bin_add(GST_BIN(_pipeline), element);
    return element;
}

GstElement* Visit::_makeSource(const QString& deviceId) const {
    if (!_settings.sourceDescription.isEmpty())
        return makeTestEnd(_settings.sourceDescription, "test source: ");
    return makeDeviceEnd(
        {"audioinput", "pulsesrc", "autoaudiosrc", kSourceBufferUs, kSourceLatencyUs}, deviceId);
}

GstElement* Visit::_makeSink(const QString& deviceId) const {
    GstElement* sink = nullptr;
    if (!_settings.sinkDescription.isEmpty()) {
        sink = makeTestEnd(_settings.sinkDescription, "test sink: ");
    } else {
        sink = makeDeviceEnd(
            {"audiooutput", "pulsesink", "autoaudiosink", kSinkBufferUs, kSinkLatencyUs}, deviceId);
        if (!sink)
            return nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "processing-deadline"))
            g_object_set(sink, "processing-deadline", kSinkDeadlineNs, nullptr);
    }
    // The output must not wait for a first buffer before the pipeline plays.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "async"))
        g_object_set(sink, "async", FALSE, nullptr);
    return sink;
}

void Visit::_build() {
    _pipeline = gst_pipeline_new("voice-visit");
    gst_object_ref_sink(_pipeline);
    // Not the microphone's clock: a device clock stops with its device.
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(_pipeline), clock);
    gst_object_unref(clock);
    _bus->pipeline = _pipeline;
    _bus->visit = this;
    GstBus* bus = gst_element_get_bus(_pipeline);
    gst_bus_set_sync_handler(
        bus, onBusMessage, new std::shared_ptr<BusState>(_bus),
        [](gpointer data) { delete static_cast<std::shared_ptr<BusState>*>(data); });
    gst_object_unref(bus);

    // Capture, converted once for every encoder: mono voice at 48 kHz.
    _source = new DeviceSlot(
        DeviceSlot::End::Source, [this](const QString& id) { return _makeSource(id); }, this);
    GstElement* source = _source->open(_settings.sound.inputDeviceId);
    if (!source)
        throw RtcError(QStringLiteral("no audio source element"));
    gst_bin_add(GST_BIN(_pipeline), source);
    QList<GstElement*> capture = {source};
    if (_settings.measureLevels)
        capture.append(_level("capturelevel"));
    _micVolume = _add("volume", "micvolume");
    GstElement* rawCaps = nullptr;
    GstElement* rawTee = nullptr;
    const auto [canceller, echoProbe] = _voiceProcessing();
    capture << _micVolume << _add("audioconvert") << _add("audioresample")
            << (rawCaps = _add("capsfilter"));
    if (canceller)
        capture << canceller;
    capture << (rawTee = _add("tee", "rawtee"));
    g_object_set(_micVolume, "volume", _settings.sound.micVolume, nullptr);
    setCaps(rawCaps, "audio/x-raw,format=S16LE,rate=48000,channels=1");
    // No connection yet is no error: capture keeps running for the first one.
    g_object_set(rawTee, "allow-not-linked", TRUE, nullptr);
    if (!linkChain(capture))
        throw RtcError(QStringLiteral("cannot link the capture branch"));
    _source->setNeighbour(_pipeline, capture.at(1));
    _source->setSwappable(_settings.sourceDescription.isEmpty());
    _encoders = std::make_unique<SendEncoders>(_pipeline, rawTee);

    // Playback: every received track is mixed into one output. The mixer runs on the clock
    // while nobody talks, with no input of its own to wake it.
    _mixer =
        gst_element_factory_make_full("audiomixer", "name", "mixer", "force-live", TRUE, nullptr);
    if (!_mixer)
        throw RtcError(QStringLiteral("cannot create GStreamer element audiomixer"));
    gst_bin_add(GST_BIN(_pipeline), _mixer);
    g_object_set(_mixer, "output-buffer-duration", kMixBufferNs, nullptr);
    _receivers = std::make_shared<Receivers>(_pipeline, _mixer, _settings.measureLevels);
    GstElement* mixCaps = _add("capsfilter");
    setCaps(mixCaps, "audio/x-raw,format=S16LE,rate=48000,channels=1");
    _speakerVolume = _add("volume", "speakervolume");
    g_object_set(_speakerVolume, "volume", _settings.sound.speakerVolume, "mute",
                 _settings.sound.speakerOn ? FALSE : TRUE, nullptr);
    QList<GstElement*> playback = {_mixer, mixCaps, _speakerVolume};
    if (echoProbe)
        playback.append(echoProbe);
    if (_settings.measureLevels)
        playback.append(_level("outputlevel"));
    playback << _add("audioconvert") << (_beforeSink = _add("audioresample"));
    _sink = new DeviceSlot(
        DeviceSlot::End::Sink, [this](const QString& id) { return _makeSink(id); }, this);
    GstElement* sink = _sink->open(_settings.sound.outputDeviceId);
    if (!sink)
        throw RtcError(QStringLiteral("no audio sink element"));
    gst_bin_add(GST_BIN(_pipeline), sink);
    if (!linkChain(playback << sink))
        throw RtcError(QStringLiteral("cannot link the playback branch"));
    _sink->setNeighbour(_pipeline, _beforeSink);
    _sink->setSwappable(_settings.sinkDescription.isEmpty());
    for (DeviceSlot* slot : {_source, _sink})
        connect(slot, &DeviceSlot::standingInChanged, this, &Visit::deviceFallbackChanged);
    _playSilence();
}

void Visit::_playSilence() {
    // The mix of nothing is a gap, which an audio output skips without writing: a sound
    // server's output then never starts, and the first real sound blocks in it for good,
    // so a visit whose first peer comes late hears nothing at all. The output is given
    // the silence as samples.
    GstPad* feed = gst_element_get_static_pad(_beforeSink, "src");
    gst_pad_add_probe(
        feed, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer) -> GstPadProbeReturn {
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP))
                return GST_PAD_PROBE_OK;
            buffer = gst_buffer_make_writable(buffer);
            GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_GAP);
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
            return GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(feed);
}

std::pair<GstElement*, GstElement*> Visit::_voiceProcessing() {
    if (!_settings.voiceProcessing)
        return {};
    static const bool present =
        missingFactories({QStringLiteral("webrtcdsp"), QStringLiteral("webrtcechoprobe")})
            .isEmpty();
    if (!present) {
        static std::once_flag told;
        std::call_once(told, [] {
            qWarning("voice: no echo cancellation (GStreamer's webrtcdsp is missing); the "
                     "microphone is sent as it is");
        });
        return {};
    }
    // The canceller finds its probe by name among every probe of the process.
    static std::atomic<int> probes = 0;
    const QByteArray probeName = "echoprobe" + QByteArray::number(++probes);
    GstElement* probe = _add("webrtcechoprobe", probeName.constData());
    GstElement* canceller = _add("webrtcdsp", "voiceprocessing");
    g_object_set(canceller, "probe", probeName.constData(), "echo-cancel", TRUE,
                 "noise-suppression", TRUE, "gain-control", TRUE, "high-pass-filter", TRUE,
                 // Sound servers add a delay of their own that nobody reports.
                 "delay-agnostic", TRUE, "extended-filter", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(canceller), "noise-suppression-level", kNoiseSuppression);
    gst_util_set_object_arg(G_OBJECT(canceller), "echo-suppression-level", kEchoSuppression);
    gst_util_set_object_arg(G_OBJECT(canceller), "gain-control-mode", "adaptive-digital");
    return {canceller, probe};
}

GstElement* Visit::_level(const char* name) {
    GstElement* level = _add("level", name);
    g_object_set(level, "interval", kLevelIntervalNs, "post-messages", TRUE, nullptr);
    return level;
}

void Visit::_watchCapture() {
    // Every buffer out of the source stamps the time; the first proves the microphone works.
    GstPad* pad = gst_element_get_static_pad(_micVolume, "src");
    struct Watch {
        QPointer<Visit> visit;
        std::shared_ptr<std::atomic<gint64>> last;
    };
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
            const auto* watch = static_cast<Watch*>(data);
            if (watch->last->exchange(g_get_monotonic_time()) == 0) {
                const QPointer<Visit> visit = watch->visit;
                postToUi([visit] {
                    if (visit)
                        visit->_settleCapture({});
                });
            }
            return GST_PAD_PROBE_OK;
        },
        new Watch{this, _lastCapture}, [](gpointer data) { delete static_cast<Watch*>(data); });
    gst_object_unref(pad);
    // An error on the bus while starting fails the capture; later, the microphone's
    // silence and return are reported.
    auto* poll = new QTimer(this);
    poll->setInterval(std::clamp(_settings.captureTimeoutMs / 4, 20, 250));
    connect(poll, &QTimer::timeout, this, [this] {
        if (_captureSettled) {
            _checkCapture();
            return;
        }
        QMutexLocker lock(&_bus->lock);
        const QString error = _bus->firstError;
        lock.unlock();
        if (!error.isEmpty())
            _settleCapture(error);
    });
    poll->start();
    _startedUs = g_get_monotonic_time();
}

void Visit::_checkCapture() {
    if (!isRunning())
        return;
    const gint64 last = std::max(_lastCapture->load(), _startedUs);
    const bool delivering =
        g_get_monotonic_time() - last <= gint64(_settings.captureTimeoutMs) * 1000;
    if (delivering == _delivering)
        return;
    _delivering = delivering;
    Q_EMIT captureChanged(delivering);
}

void Visit::_settleCapture(const QString& error) {
    if (_captureSettled)
        return;
    _captureSettled = true;
    _captureError = error;
    Q_EMIT captureSettled();
}

void Visit::setMicMuted(bool muted) {
    if (_micVolume)
        g_object_set(_micVolume, "mute", muted ? TRUE : FALSE, nullptr);
}

void Visit::applySound(const SoundSettings& sound) {
    _settings.sound = sound;
    if (_micVolume)
        g_object_set(_micVolume, "volume", sound.micVolume, nullptr);
    if (_speakerVolume)
        g_object_set(_speakerVolume, "volume", sound.speakerVolume, "mute",
                     sound.speakerOn ? FALSE : TRUE, nullptr);
    if (!isRunning())
        return;
    _source->choose(sound.inputDeviceId);
    _sink->choose(sound.outputDeviceId);
}

DeviceFallback Visit::deviceFallback() const {
    return {_source && _source->standingIn(), _sink && _sink->standingIn()};
}

void Visit::_watchDevices() {
    // Only devices come and go; a test description stays.
    if (!_settings.sourceDescription.isEmpty() && !_settings.sinkDescription.isEmpty())
        return;
    const auto slotOf = [this](const QString& kind) {
        return kind == QLatin1String("audioinput") ? _source : _sink;
    };
    auto* watch = new DeviceWatch(this);
    connect(watch, &DeviceWatch::removed, this,
            [slotOf](const QString& kind, const QString& id) { slotOf(kind)->deviceRemoved(id); });
    connect(watch, &DeviceWatch::added, this,
            [slotOf](const QString& kind, const QString& id) { slotOf(kind)->deviceAdded(id); });
    if (!watch->start())
        delete watch;
}

void Visit::elementFailed(GstObject* source) {
    // Errors while starting fail the start itself.
    if (!_captureSettled || !isRunning())
        return;
    for (DeviceSlot* slot : {_source, _sink}) {
        if (slot->owns(source))
            slot->failed();
    }
}

double Visit::levelDb(const QString& name) const {
    QMutexLocker lock(&_bus->lock);
    return _bus->levels.value(name, -std::numeric_limits<double>::infinity());
}

QString Visit::uniqueName(const QString& prefix) {
    return prefix + QString::number(++_names);
}

void Visit::stop() {
    if (!_pipeline || _stopped)
        return;
    _stopped = true;
    for (DeviceSlot* slot : {_source, _sink}) {
        if (slot)
            slot->stop();
    }
    gst_element_set_state(_pipeline, GST_STATE_NULL);
}

} // namespace gstrtc
