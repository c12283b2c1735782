/*
 * Measures packet loss and makes it. One half reads an RTP session's statistics for the loss the
 * peer reports on our streams; the other puts a probe on a source's pad and discards a random
 * share of the RTP packets passing it. The two share no state.
 */
#include "platform/rtc/gst_packet_loss.h"

#include <algorithm>
#include <random>

namespace gstrtc {

std::optional<int> reportedLossPercent(GstElement* rtpSession) {
    GstStructure* stats = nullptr;
    g_object_get(rtpSession, "stats", &stats, nullptr);
    if (!stats)
        return std::nullopt;
    // Stays empty until a source passes all the checks below, so "no report" differs from 0
    // percent.
    std::optional<int> worst;
    const GValue* sources = gst_structure_get_value(stats, "source-stats");
    // The session hands its sources as a GValueArray, which GLib has since deprecated.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (sources && G_VALUE_HOLDS(sources, g_value_array_get_type())) {
        auto* array = static_cast<GValueArray*>(g_value_get_boxed(sources));
        for (guint i = 0; array && i < array->n_values; ++i) {
            const GstStructure* source = gst_value_get_structure(g_value_array_get_nth(array, i));
            gboolean internal = FALSE, sender = FALSE, haveReport = FALSE;
            guint fraction = 0;
            // Our own sending stream, as the peer's receiver report describes it.
            if (!source || !gst_structure_get_boolean(source, "internal", &internal) || !internal ||
                !gst_structure_get_boolean(source, "is-sender", &sender) || !sender ||
                !gst_structure_get_boolean(source, "have-rb", &haveReport) || !haveReport ||
                !gst_structure_get_uint(source, "rb-fractionlost", &fraction))
                continue;
            // The report's fraction is in 256ths.
            const int percent = int((fraction * 100 + 255) / 256);
            // The percentage was rounded up, so a small loss still shows: 1/256 gives 355 / 256 =
            // 1, 128 gives 50, 255 gives 100, and 0 stays 0.
            worst = std::max(worst.value_or(0), percent);
        }
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    gst_structure_free(stats);
    return worst;
}

namespace {

// RTP, not RTCP (RFC 5761: payload types 192-223 are RTCP's) nor DTLS (first byte 20-63).
bool isRtp(GstBuffer* buffer) {
    guint8 head[2] = {0, 0};
    if (gst_buffer_extract(buffer, 0, head, 2) < 2)
        return false;
    // Version 2 in the top bits means a first byte of 128-191, which also excludes STUN. A second
    // byte of 200 is an RTCP sender report; 239 is payload type 111 with the marker bit, and
    // passes.
    return (head[0] & 0xC0) == 0x80 && !(head[1] >= 192 && head[1] <= 223);
}

struct Dropper {
    std::minstd_rand random;
    std::uniform_int_distribution<int> percent{0, 99};
    int share = 0;
    // A number is drawn for RTP alone, so other traffic does not shift the sequence. A share of 5
    // drops on 0-4, 0 drops nothing and 100 drops all RTP.
    bool drop(GstBuffer* buffer) { return isRtp(buffer) && percent(random) < share; }
};

} // namespace

void dropArrivingRtp(GstElement* source, int percent, unsigned seed) {
    GstPad* pad = gst_element_get_static_pad(source, "src");
    if (!pad)
        return;
    // Owned by the probe, which deletes it when removed.
    auto* dropper = new Dropper{std::minstd_rand(seed)};
    dropper->share = std::clamp(percent, 0, 100);
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto* d = static_cast<Dropper*>(data);
            if (info->type & GST_PAD_PROBE_TYPE_BUFFER)
                return d->drop(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_DROP
                                                                : GST_PAD_PROBE_OK;
            GstBufferList* list =
                gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
            gst_buffer_list_foreach(
                list,
                [](GstBuffer** buffer, guint, gpointer data) -> gboolean {
                    if (static_cast<Dropper*>(data)->drop(*buffer)) {
                        // Releasing the buffer and nulling its entry takes it out of the list.
                        gst_buffer_unref(*buffer);
                        *buffer = nullptr;
                    }
                    return TRUE;
                },
                d);
            // Making the list writable may have replaced it with a copy, so the probe must be
            // handed the new pointer.
            GST_PAD_PROBE_INFO_DATA(info) = list;
            return GST_PAD_PROBE_OK;
        },
        dropper, [](gpointer data) { delete static_cast<Dropper*>(data); });
    gst_object_unref(pad);
}

} // namespace gstrtc
