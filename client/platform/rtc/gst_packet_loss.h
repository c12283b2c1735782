#pragma once

// Engine-internal: packet loss, as the peers report it and as tests make it.

#include <gst/gst.h>

#include <optional>

namespace gstrtc {

// The share of our packets, in percent, that the peer's latest receiver report says were
// lost, the worst of our sending streams in `rtpSession`; nullopt before any report.
std::optional<int> reportedLossPercent(GstElement* rtpSession);

// Drops `percent` of the RTP packets (not RTCP, DTLS or STUN) that arrive at the transport
// source `source`, chosen by a generator seeded with `seed`: a lossy network for tests and
// benchmarks.
void dropArrivingRtp(GstElement* source, int percent, unsigned seed);

} // namespace gstrtc
