#include "platform/rtc/gst_visit.h"

#include "platform/rtc/gst_devices.h"
#include "platform/rtc/rtc_types.h"

#include <QCoroSignal>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>
#include <limits>

namespace gstrtc {

namespace {

// Every element a visit needs; checked before anything is built.
const QStringList kRequired = {
    QStringLiteral("volume"),        QStringLiteral("level"),        QStringLiteral("audioconvert"),
    QStringLiteral("audioresample"), QStringLiteral("capsfilter"),   QStringLiteral("opusenc"),
    QStringLiteral("rtpopuspay"),    QStringLiteral("tee"),          QStringLiteral("queue"),
    QStringLiteral("webrtcbin"),     QStringLiteral("rtpopusdepay"), QStringLiteral("opusdec"),
    QStringLiteral("audiomixer"),    QStringLiteral("audiotestsrc"),
};

constexpr guint64 kLevelIntervalNs = 50 * GST_MSECOND;
// Small device buffers keep the mouth-to-ear time short.
constexpr gint64 kDeviceBufferUs = 40000;
constexpr gint64 kDeviceLatencyUs = 10000;

void setIfPresent(GstElement* element, const char* property, gint64 value) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property))
        g_object_set(element, property, value, nullptr);
}

GstElement* makeDefaultDevice(const char* preferred, const char* fallback) {
    GstElement* element = gst_element_factory_make(preferred, nullptr);
    return element ? element : gst_element_factory_make(fallback, nullptr);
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
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, visit.get(), [v = visit.get()] {
            v->_settleCapture(QStringLiteral("no audio from the microphone within %1 ms")
                                  .arg(v->_settings.captureTimeoutMs));
        });
        limit.start(visit->_settings.captureTimeoutMs);
        co_await qCoro(visit.get(), &Visit::captureSettled);
    }
    if (!visit->_captureError.isEmpty()) {
        visit->stop();
        throw RtcError(visit->_captureError);
    }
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

GstElement* Visit::_source() {
    GstElement* source = nullptr;
    if (!_settings.sourceDescription.isEmpty()) {
        GError* error = nullptr;
        source = gst_parse_bin_from_description(_settings.sourceDescription.toUtf8().constData(),
                                                TRUE, &error);
        if (!source)
            throw RtcError(QStringLiteral("test source: ") + takeError(error));
    } else {
        if (!_settings.inputDeviceId.isEmpty())
            source = createDeviceElement(QStringLiteral("audioinput"), _settings.inputDeviceId);
        // A chosen device that is gone falls back to the default one.
        if (!source)
            source = makeDefaultDevice("pulsesrc", "autoaudiosrc");
        if (!source)
            throw RtcError(QStringLiteral("no audio source element"));
        setIfPresent(source, "buffer-time", kDeviceBufferUs);
        setIfPresent(source, "latency-time", kDeviceLatencyUs);
    }
    gst_bin_add(GST_BIN(_pipeline), source);
    return source;
}

GstElement* Visit::_sink() {
    GstElement* sink = nullptr;
    if (!_settings.sinkDescription.isEmpty()) {
        GError* error = nullptr;
        sink = gst_parse_bin_from_description(_settings.sinkDescription.toUtf8().constData(), TRUE,
                                              &error);
        if (!sink)
            throw RtcError(QStringLiteral("test sink: ") + takeError(error));
    } else {
        if (!_settings.outputDeviceId.isEmpty())
            sink = createDeviceElement(QStringLiteral("audiooutput"), _settings.outputDeviceId);
        if (!sink)
            sink = makeDefaultDevice("pulsesink", "autoaudiosink");
        if (!sink)
            throw RtcError(QStringLiteral("no audio sink element"));
        setIfPresent(sink, "buffer-time", kDeviceBufferUs);
        setIfPresent(sink, "latency-time", kDeviceLatencyUs);
    }
    // The output must not wait for a first buffer before the pipeline plays.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "async"))
        g_object_set(sink, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(_pipeline), sink);
    return sink;
}

void Visit::_build() {
    _pipeline = gst_pipeline_new("voice-visit");
    gst_object_ref_sink(_pipeline);
    _bus->pipeline = _pipeline;
    GstBus* bus = gst_element_get_bus(_pipeline);
    gst_bus_set_sync_handler(
        bus, onBusMessage, new std::shared_ptr<BusState>(_bus),
        [](gpointer data) { delete static_cast<std::shared_ptr<BusState>*>(data); });
    gst_object_unref(bus);

    // Capture, encoded once for every peer.
    GstElement* source = _source();
    GstElement* captureLevel = _add("level", "capturelevel");
    _micVolume = _add("volume", "micvolume");
    GstElement* convert = _add("audioconvert");
    GstElement* resample = _add("audioresample");
    GstElement* rawCaps = _add("capsfilter");
    GstElement* encoder = _add("opusenc");
    GstElement* payloader = _add("rtpopuspay");
    GstElement* rtpCaps = _add("capsfilter");
    _tee = _add("tee", "sendtee");
    g_object_set(captureLevel, "interval", kLevelIntervalNs, "post-messages", TRUE, nullptr);
    g_object_set(_micVolume, "volume", _settings.micVolume, nullptr);
    GstCaps* raw = gst_caps_from_string("audio/x-raw,rate=48000");
    g_object_set(rawCaps, "caps", raw, nullptr);
    gst_caps_unref(raw);
    gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "voice");
    g_object_set(encoder, "inband-fec", TRUE, nullptr);
    g_object_set(payloader, "pt", 96, nullptr);
    GstCaps* rtp = gst_caps_from_string(
        "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=96");
    g_object_set(rtpCaps, "caps", rtp, nullptr);
    gst_caps_unref(rtp);
    // No peer yet is no error: the encoder keeps running for the next one.
    g_object_set(_tee, "allow-not-linked", TRUE, nullptr);
    if (!gst_element_link_many(source, captureLevel, _micVolume, convert, resample, rawCaps,
                               encoder, payloader, rtpCaps, _tee, nullptr))
        throw RtcError(QStringLiteral("cannot link the capture branch"));

    // Playback: every received track is mixed into one output. A silent live input keeps
    // the mixer running while nobody talks.
    GstElement* silence = _add("audiotestsrc");
    gst_util_set_object_arg(G_OBJECT(silence), "wave", "silence");
    // 10 ms buffers: the silent input's buffer length adds to the playback latency.
    g_object_set(silence, "is-live", TRUE, "samplesperbuffer", 480, nullptr);
    _mixer = _add("audiomixer", "mixer");
    GstElement* mixCaps = _add("capsfilter");
    GstCaps* mixFormat = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=2");
    g_object_set(mixCaps, "caps", mixFormat, nullptr);
    gst_caps_unref(mixFormat);
    _speakerVolume = _add("volume", "speakervolume");
    g_object_set(_speakerVolume, "volume", _settings.speakerVolume, "mute",
                 _settings.speakerMuted ? TRUE : FALSE, nullptr);
    GstElement* outputLevel = _add("level", "outputlevel");
    g_object_set(outputLevel, "interval", kLevelIntervalNs, "post-messages", TRUE, nullptr);
    GstElement* outConvert = _add("audioconvert");
    GstElement* outResample = _add("audioresample");
    GstElement* sink = _sink();
    if (!gst_element_link_many(silence, _mixer, mixCaps, _speakerVolume, outputLevel, outConvert,
                               outResample, sink, nullptr))
        throw RtcError(QStringLiteral("cannot link the playback branch"));
}

void Visit::_watchCapture() {
    // The first buffer out of the source proves the microphone works.
    GstElement* level = gst_bin_get_by_name(GST_BIN(_pipeline), "capturelevel");
    GstPad* pad = gst_element_get_static_pad(level, "src");
    auto* self = new QPointer<Visit>(this);
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
            const QPointer<Visit> visit = *static_cast<QPointer<Visit>*>(data);
            postToUi([visit] {
                if (visit)
                    visit->_settleCapture({});
            });
            return GST_PAD_PROBE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<QPointer<Visit>*>(data); });
    gst_object_unref(pad);
    gst_object_unref(level);
    // An error on the bus while starting fails the capture.
    auto* poll = new QTimer(this);
    poll->setInterval(20);
    connect(poll, &QTimer::timeout, this, [this, poll] {
        QMutexLocker lock(&_bus->lock);
        const QString error = _bus->firstError;
        lock.unlock();
        if (_captureSettled)
            poll->deleteLater();
        else if (!error.isEmpty())
            _settleCapture(error);
    });
    poll->start();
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

void Visit::setMicVolume(double volume) {
    _settings.micVolume = volume;
    if (_micVolume)
        g_object_set(_micVolume, "volume", volume, nullptr);
}

void Visit::setSpeakerVolume(double volume) {
    _settings.speakerVolume = volume;
    if (_speakerVolume)
        g_object_set(_speakerVolume, "volume", volume, nullptr);
}

void Visit::setSpeakerMuted(bool muted) {
    _settings.speakerMuted = muted;
    if (_speakerVolume)
        g_object_set(_speakerVolume, "mute", muted ? TRUE : FALSE, nullptr);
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
    gst_element_set_state(_pipeline, GST_STATE_NULL);
}

} // namespace gstrtc
