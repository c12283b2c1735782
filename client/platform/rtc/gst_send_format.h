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
// What our offers name: our payload type, and how we like to receive (its fmtp): frames
// from 10 ms, and DTX (a silent peer sends next to nothing). No in-band FEC: it takes the
// encoder out of its low-delay mode, and our decoder would play every packet a frame later
// to use it; a peer that offers it gets it (and our answer keeps it, so it sends us FEC,
// which our decoder uses once the connection loses packets). An answer takes the
// offerer's parameters.
GstCaps* opusOfferCaps();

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
