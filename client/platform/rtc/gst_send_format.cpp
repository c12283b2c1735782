/*
 * Reads from one SDP media section how a peer wants its audio, and builds the Opus RTP caps for
 * offers and answers. sendFormatOf settles the payload type first, because that number selects the
 * fmtp line holding the peer's parameters. Frame length, FEC and DTX go into the EncoderKey that
 * decides which connections share an encoder.
 */
#include "platform/rtc/gst_send_format.h"

#include <QByteArray>
#include <QList>
#include <array>

namespace gstrtc {

namespace {

// The Opus frame lengths an RTP packet may carry that the encoder makes, longest last.
constexpr std::array kFrameMs = {10, 20, 40, 60};

// The longest frame within `ptime` ms, and within `maxptime` when given; none for 0.
int frameForPtime(int ptime, int maxptime) {
    int limit = ptime;
    // A maxptime alone names no frame length, so the result stays 0. With ptime 60 and maxptime 50
    // the limit is 50 and the loop settles on 40.
    if (maxptime > 0)
        limit = limit > 0 ? std::min(limit, maxptime) : 0;
    if (limit <= 0)
        return 0;
    // Starts at the shortest frame, so a limit under 10 ms still yields 10.
    int chosen = kFrameMs.front();
    for (int ms : kFrameMs) {
        if (ms <= limit)
            chosen = ms;
    }
    return chosen;
}

bool hasAttribute(const GstSDPMedia& media, const char* key) {
    for (guint i = 0; i < gst_sdp_media_attributes_len(&media); ++i) {
        if (g_strcmp0(gst_sdp_media_get_attribute(&media, i)->key, key) == 0)
            return true;
    }
    return false;
}

int attributeInt(const GstSDPMedia& media, const char* key) {
    const gchar* value = gst_sdp_media_get_attribute_val(&media, key);
    return value ? QByteArray(value).trimmed().toInt() : 0;
}

// "minptime=10;useinbandfec=1" → the value of `key`, empty when absent.
QByteArray fmtpValue(const QByteArray& parameters, const QByteArray& key) {
    for (const QByteArray& pair : parameters.split(';')) {
        const qsizetype eq = pair.indexOf('=');
        // Only the names found in the text are lowercased, so `key` must be passed in lower case.
        if (eq > 0 && pair.left(eq).trimmed().toLower() == key)
            return pair.mid(eq + 1).trimmed();
    }
    return {};
}

// "<pt> <rest>" attribute values for `pt`, rest only.
QByteArray formatAttribute(const GstSDPMedia& media, const char* key, int pt) {
    // The space keeps payload type 9 from matching a value that begins with 96.
    const QByteArray prefix = QByteArray::number(pt) + ' ';
    for (guint i = 0;; ++i) {
        const gchar* value = gst_sdp_media_get_attribute_val_n(&media, key, i);
        if (!value)
            return {};
        const QByteArray text(value);
        if (text.startsWith(prefix))
            return text.mid(prefix.size()).trimmed();
    }
}

} // namespace

GstCaps* opusRtpCaps(std::optional<int> payloadType) {
    // encoding-params is typed because a bare 2 would parse as an integer. The caller owns the
    // returned caps.
    GstCaps* caps = gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,"
                                         "clock-rate=48000,encoding-params=(string)2");
    if (payloadType)
        gst_caps_set_simple(caps, "payload", G_TYPE_INT, *payloadType, nullptr);
    return caps;
}

GstCaps* opusOfferCaps() {
    GstCaps* caps = opusRtpCaps(kOfferedPayloadType);
    gst_caps_set_simple(caps, "minptime", G_TYPE_STRING, "10", "usedtx", G_TYPE_STRING, "1",
                        nullptr);
    return caps;
}

std::optional<SendFormat> sendFormatOf(const GstSDPMedia& media) {
    std::optional<int> pt;
    // The first Opus format the peer lists is the one it prefers.
    for (guint i = 0; i < gst_sdp_media_formats_len(&media) && !pt; ++i) {
        bool ok = false;
        const int candidate = QByteArray(gst_sdp_media_get_format(&media, i)).toInt(&ok);
        // The prefix match takes "opus/48000/2" in any letter case; a format without an rtpmap is
        // passed over.
        if (ok && formatAttribute(media, "rtpmap", candidate).toLower().startsWith("opus/48000"))
            pt = candidate;
    }
    if (!pt)
        return std::nullopt;
    SendFormat format;
    format.payloadType = *pt;
    const QByteArray fmtp = formatAttribute(media, "fmtp", *pt);
    int ptime = attributeInt(media, "ptime");
    // The section's own attribute wins; the fmtp value counts only when that is absent, not
    // positive or not a number.
    if (ptime <= 0)
        ptime = fmtpValue(fmtp, "ptime").toInt();
    int maxptime = attributeInt(media, "maxptime");
    if (maxptime <= 0)
        maxptime = fmtpValue(fmtp, "maxptime").toInt();
    format.encoder.frameMs = frameForPtime(ptime, maxptime);
    format.encoder.fec = fmtpValue(fmtp, "useinbandfec") == "1";
    format.encoder.dtx = fmtpValue(fmtp, "usedtx") == "1";
    format.stereo = fmtpValue(fmtp, "stereo") == "1";
    // In SDP a missing direction means sendrecv, so only these two rule out receiving.
    format.peerReceives = !hasAttribute(media, "sendonly") && !hasAttribute(media, "inactive");
    return format;
}

} // namespace gstrtc
