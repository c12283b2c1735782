#include "platform/rtc/gst_receivers.h"

#include <utility>

namespace gstrtc {

namespace {

// The decoder conceals a loss of at least 2.5 ms only, but it keeps every shorter gap as
// a frame it never finishes, and each later buffer then takes the time of an older one.
// A run of such slivers (a sender's sequence jump that the jitter buffer spreads over no
// time) leaves the track behind the mix for good, and the mix drops all of it.
constexpr GstClockTime kShortestConcealment = 2500 * GST_USECOND;

// Who is speaking is read from these meters; a reading every 100 ms is quick enough to
// follow speech, and tests read twice as often.
constexpr guint64 kLevelIntervalNs = 100 * GST_MSECOND;
constexpr guint64 kFrequentLevelIntervalNs = 50 * GST_MSECOND;

void dropSlivers(GstElement* decoderBin) {
    GstElement* decoder = gst_bin_get_by_name(GST_BIN(decoderBin), "opusdec");
    if (!decoder)
        return;
    GstPad* pad = gst_element_get_static_pad(decoder, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer) -> GstPadProbeReturn {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) != GST_EVENT_GAP)
                return GST_PAD_PROBE_OK;
            GstClockTime position = GST_CLOCK_TIME_NONE;
            GstClockTime duration = GST_CLOCK_TIME_NONE;
            gst_event_parse_gap(event, &position, &duration);
            return GST_CLOCK_TIME_IS_VALID(duration) && duration < kShortestConcealment
                       ? GST_PAD_PROBE_DROP
                       : GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(pad);
    gst_object_unref(decoder);
}

bool isOpus(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        return false;
    const gchar* encoding =
        gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name");
    const bool opus = encoding && g_ascii_strcasecmp(encoding, "OPUS") == 0;
    gst_caps_unref(caps);
    return opus;
}

} // namespace

QStringList ReceiveSet::levelNames() const {
    std::lock_guard lock(_lock);
    return _levelNames;
}

Receivers::Receivers(GstElement* pipeline, GstElement* mixer, bool frequentLevels)
    : _pipeline(GST_ELEMENT(gst_object_ref(pipeline))), _mixer(GST_ELEMENT(gst_object_ref(mixer))),
      _levelIntervalNs(frequentLevels ? kFrequentLevelIntervalNs : kLevelIntervalNs) {}

Receivers::~Receivers() {
    gst_object_unref(_mixer);
    gst_object_unref(_pipeline);
}

std::shared_ptr<ReceiveSet> Receivers::open(const QString& namePrefix) {
    auto set = std::shared_ptr<ReceiveSet>(new ReceiveSet, [](ReceiveSet* s) {
        for (GstElement* decoder : std::as_const(s->_decoders))
            gst_object_unref(decoder);
        for (GstElement* volume : std::as_const(s->_volumes))
            gst_object_unref(volume);
        delete s;
    });
    set->_namePrefix = namePrefix;
    return set;
}

void Receivers::add(ReceiveSet& set, GstPad* pad) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    std::lock_guard lock(set._lock);
    if (set._closed)
        return;
    const QString level = set._namePrefix + QStringLiteral("level") + QString::number(++set._count);
    const bool opus = isOpus(pad);
    QString description = QStringLiteral("fakesink async=false");
    // The meter comes before the volume: it tells who speaks, however loud we hear them.
    if (opus)
        description = QStringLiteral("rtpopusdepay ! opusdec name=opusdec plc=true "
                                     "use-inband-fec=%4 ! "
                                     "capsfilter caps=audio/x-raw,rate=48000,channels=1 ! "
                                     "level name=%1 interval=%2 post-messages=true ! "
                                     "volume name=gain volume=%3")
                          .arg(level)
                          .arg(_levelIntervalNs)
                          .arg(set._gain, 0, 'f', 4)
                          .arg(set._fec ? QStringLiteral("true") : QStringLiteral("false"));
    GError* error = nullptr;
    GstElement* decoder =
        gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (!decoder) {
        g_clear_error(&error);
        return;
    }
    if (opus)
        dropSlivers(decoder);
    // Playing and linked downstream before the first buffer can reach it: a buffer pushed
    // into a stopped decoder returns "flushing" and stops the receiving task for good.
    gst_bin_add(GST_BIN(_pipeline), decoder);
    gst_element_sync_state_with_parent(decoder);
    if (opus) {
        GstPad* mixerPad = gst_element_request_pad_simple(_mixer, "sink_%u");
        GstPad* source = gst_element_get_static_pad(decoder, "src");
        gst_pad_link(source, mixerPad);
        gst_object_unref(source);
        gst_object_unref(mixerPad);
        set._levelNames.append(level);
        if (GstElement* gain = gst_bin_get_by_name(GST_BIN(decoder), "gain"))
            set._volumes.append(gain); // the reference it came with
    }
    GstPad* sink = gst_element_get_static_pad(decoder, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    set._decoders.append(GST_ELEMENT(gst_object_ref(decoder)));
}

void Receivers::setVolume(ReceiveSet& set, double gain) {
    QList<GstElement*> volumes;
    {
        std::lock_guard lock(set._lock);
        set._gain = gain;
        volumes = set._volumes;
    }
    for (GstElement* volume : std::as_const(volumes))
        g_object_set(volume, "volume", gain, nullptr);
}

void Receivers::recoverLosses(ReceiveSet& set) {
    QList<GstElement*> decoders;
    {
        std::lock_guard lock(set._lock);
        if (std::exchange(set._fec, true))
            return;
        decoders = set._decoders;
    }
    for (GstElement* bin : std::as_const(decoders)) {
        if (GstElement* decoder = gst_bin_get_by_name(GST_BIN(bin), "opusdec")) {
            g_object_set(decoder, "use-inband-fec", TRUE, nullptr);
            gst_object_unref(decoder);
        }
    }
}

void Receivers::stop(ReceiveSet& set) {
    std::lock_guard lock(set._lock);
    set._closed = true;
}

void Receivers::remove(ReceiveSet& set) {
    QList<GstElement*> decoders;
    {
        std::lock_guard lock(set._lock);
        set._closed = true;
        decoders = set._decoders;
    }
    for (GstElement* decoder : std::as_const(decoders)) {
        gst_element_set_state(decoder, GST_STATE_NULL);
        if (GstPad* source = gst_element_get_static_pad(decoder, "src")) {
            if (GstPad* mixerPad = gst_pad_get_peer(source)) {
                gst_pad_unlink(source, mixerPad);
                gst_element_release_request_pad(_mixer, mixerPad);
                gst_object_unref(mixerPad);
            }
            gst_object_unref(source);
        }
        if (GST_OBJECT_PARENT(decoder) == GST_OBJECT(_pipeline))
            gst_bin_remove(GST_BIN(_pipeline), decoder);
    }
}

} // namespace gstrtc
