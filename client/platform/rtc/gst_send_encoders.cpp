#include "platform/rtc/gst_send_encoders.h"

#include <QByteArray>
#include <QList>
#include <algorithm>

namespace gstrtc {

namespace {

// 10 ms Opus frames reach a peer about 10 ms sooner than 20 ms ones but double the
// packets every connection sends, encrypts, receives and decodes. With more peers than
// this, peers that named no frame length get 20 ms frames, to keep the mesh within its
// CPU budget.
constexpr int kShortFramePeers = 2;
// How much a queue holds before it drops its oldest: 100 ms of 10 ms frames. A branch
// that is this far behind has lost its peer's real-time anyway.
constexpr guint kQueuedBuffers = 10;
// What FEC is sized for until the peers report their loss: the encoder adds recovery
// data for this much. Past that, what the worst peer reports, within these bounds: some
// recovery data is always there for a first loss, and beyond the ceiling more of it would
// take too much from the voice.
constexpr int kFecLossPercent = 10;
constexpr int kFecLeastLossPercent = 1;
constexpr int kMostLossPercent = 30;
// Speech sounds clear at this rate in the voice and low-delay modes alike; the default
// (64 kbit/s) is sized for music. Every peer of the mesh receives it once per sender.
constexpr gint kVoiceBitrate = 32000;

void setIfPresent(GstElement* element, const char* property, gboolean value) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property))
        g_object_set(element, property, value, nullptr);
}

GstElement* leakyQueue() {
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    if (queue) {
        gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
        g_object_set(queue, "max-size-buffers", kQueuedBuffers, "max-size-bytes", 0u,
                     "max-size-time", guint64(0), "silent", TRUE, nullptr);
    }
    return queue;
}

// Adds and starts `elements` in the running pipeline, linked in order; false undoes it.
bool addChain(GstElement* pipeline, const QList<GstElement*>& elements) {
    for (GstElement* e : elements) {
        if (!e) {
            for (GstElement* made : elements) {
                if (made)
                    gst_object_unref(gst_object_ref_sink(made));
            }
            return false;
        }
    }
    for (GstElement* e : elements)
        gst_bin_add(GST_BIN(pipeline), e);
    bool linked = true;
    for (qsizetype i = 1; i < elements.size() && linked; ++i)
        linked = gst_element_link(elements.at(i - 1), elements.at(i));
    // Downstream first, so that each element plays before anything reaches it.
    for (qsizetype i = elements.size() - 1; i >= 0 && linked; --i)
        linked = gst_element_sync_state_with_parent(elements.at(i));
    if (!linked) {
        for (GstElement* e : elements) {
            gst_element_set_state(e, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(pipeline), e);
        }
    }
    return linked;
}

} // namespace

SendLink::~SendLink() {
    if (teePad)
        gst_object_unref(teePad);
    for (GstElement* e : {tee, pipeline}) {
        if (e)
            gst_object_unref(e);
    }
}

SendEncoders::SendEncoders(GstElement* pipeline, GstElement* rawTee)
    : _pipeline(pipeline), _rawTee(rawTee) {}

SendEncoders::~SendEncoders() {
    for (auto& [key, encoder] : _encoders)
        gst_object_unref(encoder.feed);
}

SendEncoders::Encoder* SendEncoders::_encoderFor(const EncoderKey& key) {
    const auto found = _encoders.find(key);
    if (found != _encoders.end())
        return &found->second;
    GstElement* queue = leakyQueue();
    GstElement* encoder = gst_element_factory_make("opusenc", nullptr);
    GstElement* tee = gst_element_factory_make("tee", nullptr);
    if (encoder) {
        // The low-delay mode looks 2.5 ms ahead instead of 6.5 ms, and with 10 ms frames
        // each sound leaves about 14 ms sooner than with 20 ms voice frames. It carries no
        // in-band FEC: a peer that asks for FEC gets the voice mode.
        gst_util_set_object_arg(G_OBJECT(encoder), "audio-type",
                                key.fec ? "voice" : "restricted-lowdelay");
        g_object_set(encoder, "inband-fec", key.fec ? TRUE : FALSE, "dtx", key.dtx ? TRUE : FALSE,
                     "bitrate", kVoiceBitrate, nullptr);
        if (key.fec)
            g_object_set(encoder, "packet-loss-percentage", kFecLossPercent, nullptr);
        if (key.frameMs > 0)
            gst_util_set_object_arg(G_OBJECT(encoder), "frame-size",
                                    QByteArray::number(key.frameMs).constData());
    }
    // No connection yet is no error: the encoder keeps running for the next one.
    if (tee)
        g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    if (!addChain(_pipeline, {queue, encoder, tee}))
        return nullptr;
    GstPad* feed = gst_element_request_pad_simple(_rawTee, "src_%u");
    GstPad* queueSink = gst_element_get_static_pad(queue, "sink");
    const bool linked = gst_pad_link(feed, queueSink) == GST_PAD_LINK_OK;
    gst_object_unref(queueSink);
    Encoder& made = _encoders[key];
    made.feed = feed;
    made.queue = queue;
    made.encoder = encoder;
    made.tee = tee;
    made.fec = key.fec;
    made.lossPercent = key.fec ? kFecLossPercent : 0;
    if (!linked) {
        _release(key);
        return nullptr;
    }
    _fitFrames();
    return &made;
}

std::shared_ptr<SendLink> SendEncoders::attach(const SendFormat& format, GstPad* sink) {
    Encoder* encoder = _encoderFor(format.encoder);
    if (!encoder)
        return nullptr;
    ++encoder->users;
    GstElement* queue = leakyQueue();
    GstElement* payloader = gst_element_factory_make("rtpopuspay", nullptr);
    if (payloader) {
        g_object_set(payloader, "pt", guint(format.payloadType), nullptr);
        // Silence the encoder leaves out is not sent either.
        setIfPresent(payloader, "dtx", format.encoder.dtx ? TRUE : FALSE);
    }
    if (!addChain(_pipeline, {queue, payloader})) {
        if (--encoder->users == 0)
            _release(format.encoder);
        return nullptr;
    }
    GstPad* out = gst_element_get_static_pad(payloader, "src");
    const bool toSink = gst_pad_link(out, sink) == GST_PAD_LINK_OK;
    gst_object_unref(out);
    GstPad* teePad = gst_element_request_pad_simple(encoder->tee, "src_%u");
    GstPad* queueSink = gst_element_get_static_pad(queue, "sink");
    const bool fromTee = toSink && gst_pad_link(teePad, queueSink) == GST_PAD_LINK_OK;
    gst_object_unref(queueSink);
    auto link = std::make_shared<SendLink>();
    link->key = format.encoder;
    link->pipeline = GST_ELEMENT(gst_object_ref(_pipeline));
    link->tee = GST_ELEMENT(gst_object_ref(encoder->tee));
    link->teePad = teePad;
    link->queue = queue;
    link->payloader = payloader;
    ++_senders;
    _fitFrames();
    if (!fromTee) {
        detach(link, [] {});
        return nullptr;
    }
    return link;
}

void SendEncoders::detach(std::shared_ptr<SendLink> link, std::function<void()> done) {
    if (!link)
        return;
    _senders = std::max(0, _senders - 1);
    const auto found = _encoders.find(link->key);
    if (found != _encoders.end()) {
        found->second.losses.erase(link.get());
        if (--found->second.users <= 0)
            _release(link->key);
        else
            _fitLoss(found->second);
    }
    _fitFrames();
    // Unlinked from the tee only while no buffer is being pushed through the pad.
    struct Detach {
        std::shared_ptr<SendLink> link;
        std::function<void()> done;
        bool started = false;
    };
    auto* detach = new Detach{std::move(link), std::move(done)};
    gst_pad_add_probe(
        detach->link->teePad, GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
            auto* d = static_cast<Detach*>(data);
            if (d->started)
                return GST_PAD_PROBE_REMOVE;
            d->started = true;
            if (GstPad* peer = gst_pad_get_peer(pad)) {
                gst_pad_unlink(pad, peer);
                gst_object_unref(peer);
            }
            postToUi([link = d->link, done = d->done] {
                gst_element_release_request_pad(link->tee, link->teePad);
                GstBin* pipeline = GST_BIN(link->pipeline);
                for (GstElement* e : {link->queue, link->payloader}) {
                    gst_element_set_state(e, GST_STATE_NULL);
                    if (GST_OBJECT_PARENT(e) == GST_OBJECT(pipeline))
                        gst_bin_remove(pipeline, e);
                }
                done();
            });
            return GST_PAD_PROBE_REMOVE;
        },
        detach, [](gpointer data) { delete static_cast<Detach*>(data); });
}

void SendEncoders::_release(const EncoderKey& key) {
    const auto found = _encoders.find(key);
    if (found == _encoders.end())
        return;
    const Encoder gone = found->second;
    _encoders.erase(found);
    // A released pad is pushed into no more (a push under way is forgiven by the tee).
    gst_element_release_request_pad(_rawTee, gone.feed);
    gst_object_unref(gone.feed);
    for (GstElement* e : {gone.queue, gone.encoder, gone.tee}) {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(_pipeline), e);
    }
}

void SendEncoders::reportLoss(const SendLink& link, int percent) {
    const auto found = _encoders.find(link.key);
    if (found == _encoders.end())
        return;
    found->second.losses[&link] = std::clamp(percent, 0, 100);
    _fitLoss(found->second);
}

void SendEncoders::_fitLoss(Encoder& encoder) {
    if (encoder.losses.empty())
        return;
    int worst = 0;
    for (const auto& [link, percent] : encoder.losses)
        worst = std::max(worst, percent);
    const int fitted = std::clamp(worst, encoder.fec ? kFecLeastLossPercent : 0, kMostLossPercent);
    if (fitted == encoder.lossPercent)
        return;
    encoder.lossPercent = fitted;
    // The encoder leans less on earlier frames, and with FEC carries more recovery data.
    g_object_set(encoder.encoder, "packet-loss-percentage", fitted, nullptr);
}

void SendEncoders::_fitFrames() {
    const char* adaptive = _senders > kShortFramePeers ? "20" : "10";
    for (auto& [key, encoder] : _encoders) {
        if (key.frameMs == 0)
            gst_util_set_object_arg(G_OBJECT(encoder.encoder), "frame-size", adaptive);
    }
}

} // namespace gstrtc
