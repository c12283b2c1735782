#pragma once

// Engine-internal: how a peer wants our audio, as its description of our m-line says.

#include <gst/sdp/sdp.h>

#include <optional>
#include <tuple>

namespace gstrtc {

// The payload type we offer; an answer follows the offerer's.
inline constexpr int kOfferedPayloadType = 96;

// What we send and take: Opus in RTP with its standard rtpmap ("opus/48000/2", two
// channels named even for mono), which standard endpoints match the codec by. An offer
// of ours names its payload type; an answer takes the offerer's, so it names none.
GstCaps* opusRtpCaps(std::optional<int> payloadType);

// What one encoder makes; connections that want the same share it.
struct EncoderKey {
    int frameMs = 0; // 0: the peer named no frame length (the visit picks one)
    bool fec = false;
    bool dtx = false;
    friend bool operator<(const EncoderKey& a, const EncoderKey& b) {
        return std::tie(a.frameMs, a.fec, a.dtx) < std::tie(b.frameMs, b.fec, b.dtx);
    }
    friend bool operator==(const EncoderKey& a, const EncoderKey& b) {
        return std::tie(a.frameMs, a.fec, a.dtx) == std::tie(b.frameMs, b.fec, b.dtx);
    }
};

struct SendFormat {
    int payloadType = kOfferedPayloadType;
    EncoderKey encoder;
    // The peer takes audio from us: its m-line is "sendrecv" or "recvonly".
    bool peerReceives = true;
    // The peer plays stereo; we send mono voice, which every Opus decoder takes.
    bool stereo = false;
};

// The Opus format of `media`; nullopt when it carries no Opus.
std::optional<SendFormat> sendFormatOf(const GstSDPMedia& media);

} // namespace gstrtc
