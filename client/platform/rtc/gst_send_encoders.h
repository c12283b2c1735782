#pragma once

// Engine-internal: the microphone's encoders and the connections they feed.

#include "platform/rtc/gst_send_format.h"
#include "platform/rtc/gst_support.h"

#include <functional>
#include <map>
#include <memory>

namespace gstrtc {

// One connection's sending branch: a leaky queue and a payloader after an encoder's tee.
struct SendLink {
    EncoderKey key;
    GstElement* pipeline = nullptr; // ref
    GstElement* tee = nullptr;      // ref
    GstPad* teePad = nullptr;       // ref
    GstElement* queue = nullptr;
    GstElement* payloader = nullptr;
    ~SendLink();
};

// Raw audio → per distinct (frame length, FEC, DTX) a leaky queue, an Opus encoder and a
// tee → per connection a leaky queue and a payloader with the peer's payload type. Peers
// that agree share an encoder; one that wants other frames or FEC gets an encoder of its
// own, which goes when its last peer does. Every
// queue drops its oldest packets when full, so no branch can hold up the encoder or the
// capture, and a slow connection loses only its own packets. UI thread only.
class SendEncoders {
public:
    SendEncoders(GstElement* pipeline, GstElement* rawTee);
    ~SendEncoders();

    // Feeds `sink` (a connection's pad) in `format`; null when the branch cannot be built.
    std::shared_ptr<SendLink> attach(const SendFormat& format, GstPad* sink);
    // Stops feeding; `done` runs on the UI loop once the branch has left the pipeline.
    void detach(std::shared_ptr<SendLink> link, std::function<void()> done);
    // The share of `link`'s packets its peer reports lost: the encoder makes its stream as
    // robust as the worst of its peers needs (and sizes its FEC for it).
    void reportLoss(const SendLink& link, int percent);

private:
    struct Encoder {
        GstPad* feed = nullptr; // the raw tee's pad, ref
        GstElement* queue = nullptr;
        GstElement* encoder = nullptr;
        GstElement* tee = nullptr;
        int users = 0;
        bool fec = false;
        std::map<const SendLink*, int> losses; // what each peer reports
        int lossPercent = 0;                   // what the encoder was told
    };
    Encoder* _encoderFor(const EncoderKey& key);
    // An encoder nobody takes from any more leaves the pipeline.
    void _release(const EncoderKey& key);
    void _fitFrames();
    void _fitLoss(Encoder& encoder);

    GstElement* _pipeline;
    GstElement* _rawTee;
    std::map<EncoderKey, Encoder> _encoders;
    int _senders = 0;
};

} // namespace gstrtc
