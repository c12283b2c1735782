/*
 * Runs the connection to one peer on a webrtcbin inside the visit's pipeline. Offers, answers and
 * candidates go to webrtcbin as signals, with coroutines waiting on its promises. Its own signals
 * arrive on other threads: they either work on the shared PeerBranches or post to the UI loop. Our
 * audio is attached once the connection is up and negotiated, and a timer fits the playout latency
 * and reports loss. close() first stops what flows in, then teardown takes webrtcbin out of the
 * pipeline.
 */
#include "platform/rtc/gst_peer_connection.h"

#include "platform/rtc/gst_packet_loss.h"
#include "platform/rtc/gst_send_format.h"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace gstrtc {

namespace {

// webrtcbin takes one STUN server, as "stun://host:port".
QString webrtcbinStun(const QString& url) {
    QString rest = url;
    if (rest.startsWith(QLatin1String("stun:")))
        rest = rest.mid(5);
    while (rest.startsWith(u'/'))
        rest = rest.mid(1);
    return QStringLiteral("stun://") + rest;
}

IceConnectionState iceState(GstWebRTCICEConnectionState state) {
    switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
        return IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
        return IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
        return IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
        return IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
        return IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
        return IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
        return IceConnectionState::Closed;
    }
    // Reached for a value outside the cases above.
    return IceConnectionState::New;
}

GstWebRTCSessionDescription* toGst(const SessionDescription& description) {
    const GstWebRTCSDPType type =
        description.type == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER;
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(description.sdp.toUtf8().constData(), &sdp);
    // Text that yields no media section is refused here, before webrtcbin sees it.
    if (!sdp || gst_sdp_message_medias_len(sdp) == 0) {
        if (sdp)
            gst_sdp_message_free(sdp);
        throw RtcError(QStringLiteral("malformed SDP"));
    }
    // The new description takes over the parsed message, so it is not freed here.
    return gst_webrtc_session_description_new(type, sdp);
}

// How often the receivers' late, lost packets and jitter are read.
constexpr int kPlayoutWatchMs = 500;
// Lost packets on a connection before its decoders wait a packet to recover the next loss
// from FEC: one is chance, more is a lossy path.
constexpr quint64 kLostBeforeRecovery = 3;

// Tunes webrtcbin's inner elements as they appear, told apart by the name of their factory. It can
// run on webrtcbin's threads, while the UI timer reads the same lists, hence the lock.
void onDeepElement(GstBin*, GstBin*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* kind = factory ? GST_OBJECT_NAME(factory) : "";
    // webrtcbin holds every outgoing packet until the pipeline's latency has passed since
    // its capture. A live microphone needs no pacing, and the wait would add the largest
    // latency of the visit (that of the playback, which every visit has) to what each peer
    // hears.
    auto* branches = static_cast<std::shared_ptr<PeerBranches>*>(data)->get();
    if (g_strcmp0(kind, "clocksync") == 0) {
        g_object_set(element, "sync", FALSE, nullptr);
    } else if (g_strcmp0(kind, "rtpjitterbuffer") == 0) {
        // A lost packet is told to the decoder, which conceals it or recovers it from the
        // next packet's FEC.
        g_object_set(element, "do-lost", TRUE, nullptr);
        std::lock_guard lock(branches->lock);
        // The list keeps its own reference until ~PeerBranches, so the timer can use the element
        // even after webrtcbin has let it go.
        branches->jitterBuffers.append(GST_ELEMENT(gst_object_ref(element)));
    } else if (g_strcmp0(kind, "rtpsession") == 0) {
        std::lock_guard lock(branches->lock);
        branches->sessions.append(GST_ELEMENT(gst_object_ref(element)));
    } else if (g_strcmp0(kind, "nicesrc") == 0 && branches->dropPercent > 0) {
        // Shared by all connections of the process, so each source gets a different seed; the
        // first is 1.
        static std::atomic<unsigned> seeds = 0;
        dropArrivingRtp(element, branches->dropPercent, ++seeds);
    }
}

// A received track, handed to the visit's receivers. Runs on a streaming thread.
void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* branches = static_cast<std::shared_ptr<PeerBranches>*>(data)->get();
    branches->receivers->add(*branches->received, pad);
}

// Every connected signal owns a heap copy of the shared pointer. That keeps PeerBranches alive for
// a callback still running while the connection object goes away.
void destroyBranchRef(gpointer data, GClosure*) {
    delete static_cast<std::shared_ptr<PeerBranches>*>(data);
}

// A state change on webrtcbin's thread, handed to the connection's `Step` on the UI loop.
template <void (GstPeerConnection::*Step)()>
void onStateNotify(GstElement*, GParamSpec*, gpointer data) {
    // Just the owner is captured, not the state: the step reads the property when it runs on the
    // UI loop, so it sees the latest value even if several changes came close together.
    const QPointer<GstPeerConnection> owner =
        static_cast<std::shared_ptr<PeerBranches>*>(data)->get()->owner;
    postToUi([owner] {
        if (owner)
            (owner.data()->*Step)();
    });
}

} // namespace

PeerBranches::~PeerBranches() {
    for (GstElement* e : std::as_const(jitterBuffers))
        gst_object_unref(e);
    for (GstElement* e : std::as_const(sessions))
        gst_object_unref(e);
    // Either may be null when the constructor threw before webrtcbin was made.
    for (GstElement* e : {webrtc, pipeline}) {
        if (e)
            gst_object_unref(e);
    }
}

GstPeerConnection::GstPeerConnection(std::shared_ptr<Visit> visit, const RtcConfig& config,
                                     const RtcEngineOptions& options)
    : _visit(std::move(visit)), _branches(std::make_shared<PeerBranches>()),
      _playout(options.jitterLatencyMs, options.maxJitterLatencyMs) {
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!webrtc)
        throw RtcError(QStringLiteral("cannot create webrtcbin"));
    // Taking the floating reference here gives PeerBranches one of its own. The bin adds another,
    // so webrtcbin survives its removal from the pipeline in teardown.
    _branches->webrtc = GST_ELEMENT(gst_object_ref_sink(webrtc));
    _branches->pipeline = GST_ELEMENT(gst_object_ref(_visit->pipeline()));
    _branches->receivers = _visit->receivers();
    _branches->received =
        _branches->receivers->open(_visit->uniqueName(QStringLiteral("peer")) + u'_');
    _branches->owner = this;
    _branches->dropPercent = options.receiveLossPercent;

    gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
    g_object_set(webrtc, "latency", guint(_playout.currentMs()), nullptr);
    // Further STUN addresses in the configuration are not used.
    if (!config.stunUrls.isEmpty())
        g_object_set(webrtc, "stun-server",
                     webrtcbinStun(config.stunUrls.first()).toUtf8().constData(), nullptr);
    GObject* agent = nullptr;
    g_object_get(webrtc, "ice-agent", &agent, nullptr);
    if (agent) {
        // No UPnP: it multicasts discovery to the whole network at every gathering and
        // opens ports on the router; peers reach us through STUN or directly.
        GObject* nice = nullptr;
        // The properties are looked up first because an ICE agent or its libnice object may not
        // have them, and GLib warns about access to an unknown one.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "agent"))
            g_object_get(agent, "agent", &nice, nullptr);
        if (nice && g_object_class_find_property(G_OBJECT_GET_CLASS(nice), "upnp"))
            g_object_set(nice, "upnp", FALSE, nullptr);
        if (nice)
            g_object_unref(nice);
        // Only these addresses are gathered (tests keep ICE on loopback this way).
        for (const QString& address : options.localAddresses) {
            gboolean added = FALSE;
            g_signal_emit_by_name(agent, "add-local-ip-address", address.toUtf8().constData(),
                                  &added);
        }
        g_object_unref(agent);
    }

    // The handler ids are kept so that close() can disconnect them all.
    auto connectBranch = [this, webrtc](const char* signal, GCallback callback) {
        _handlers.append(g_signal_connect_data(webrtc, signal, callback,
                                               new std::shared_ptr<PeerBranches>(_branches),
                                               destroyBranchRef, GConnectFlags(0)));
    };
    connectBranch("deep-element-added", G_CALLBACK(onDeepElement));
    connectBranch("pad-added", G_CALLBACK(onPadAdded));
    connectBranch("on-ice-candidate",
                  G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                      const QPointer<GstPeerConnection> owner =
                          static_cast<std::shared_ptr<PeerBranches>*>(data)->get()->owner;
                      // Copied now, because the signal's text is valid only during the callback.
                      const QString line = QString::fromUtf8(candidate);
                      postToUi([owner, mline, line] {
                          if (owner)
                              owner->_deliverCandidate(mline, line);
                      });
                  }));
    connectBranch("notify::connection-state",
                  G_CALLBACK(&onStateNotify<&GstPeerConnection::_startSending>));
    connectBranch("notify::ice-connection-state",
                  G_CALLBACK(&onStateNotify<&GstPeerConnection::_refreshIceState>));

    // Added and started after the handlers are connected, so no inner element, pad or state change
    // from starting up is missed.
    gst_bin_add(GST_BIN(_branches->pipeline), webrtc);
    gst_element_sync_state_with_parent(webrtc);
    _age.start();
    _playoutWatch.setInterval(kPlayoutWatchMs);
    connect(&_playoutWatch, &QTimer::timeout, this, &GstPeerConnection::_fitPlayout);
    _playoutWatch.start();
}

// Passes the worst loss among this connection's sessions to the encoders. Without a send link
// there is nothing to tune, and without any report nothing is sent, so a missing report is not
// taken for a perfect line.
void GstPeerConnection::_reportLoss() {
    if (!_sendLink)
        return;
    QList<GstElement*> sessions;
    {
        // Copied under the lock and read outside it, so a streaming thread adding an element does
        // not wait for the statistics. The references in PeerBranches keep the copied elements
        // valid.
        std::lock_guard lock(_branches->lock);
        sessions = _branches->sessions;
    }
    std::optional<int> worst;
    for (GstElement* session : std::as_const(sessions)) {
        if (const std::optional<int> lost = reportedLossPercent(session))
            worst = std::max(worst.value_or(0), *lost);
    }
    if (worst)
        _visit->encoders().reportLoss(*_sendLink, *worst);
}

// Runs on every tick of the watch timer. Late and lost packets are summed over the jitter buffers
// while jitter is the largest of them; _playout weighs these against the connection's age and
// answers with a latency only when it should change.
void GstPeerConnection::_fitPlayout() {
    _reportLoss();
    QList<GstElement*> buffers;
    {
        std::lock_guard lock(_branches->lock);
        buffers = _branches->jitterBuffers;
    }
    quint64 late = 0, lost = 0;
    double jitterMs = 0;
    for (GstElement* buffer : std::as_const(buffers)) {
        GstStructure* stats = nullptr;
        g_object_get(buffer, "stats", &stats, nullptr);
        if (!stats)
            continue;
        // Set to zero for each buffer, so a statistic it lacks adds nothing.
        guint64 count = 0, jitter = 0;
        if (gst_structure_get_uint64(stats, "num-late", &count))
            late += count;
        if (gst_structure_get_uint64(stats, "num-lost", &count))
            lost += count;
        // The statistic is in nanoseconds: 12500000 becomes 12.5 ms.
        if (gst_structure_get_uint64(stats, "avg-jitter", &jitter))
            jitterMs = std::max(jitterMs, double(jitter) / GST_MSECOND);
        gst_structure_free(stats);
    }
    // A connection that loses packets is worth a packet's wait for each recovery.
    if (lost >= kLostBeforeRecovery)
        _branches->receivers->recoverLosses(*_branches->received);
    const std::optional<int> next = _playout.observe(late, jitterMs, _age.elapsed());
    if (!next)
        return;
    // Each receiver says its new latency on the bus, and the visit's playback follows it.
    g_object_set(_branches->webrtc, "latency", guint(*next), nullptr);
    for (GstElement* buffer : std::as_const(buffers))
        g_object_set(buffer, "latency", guint(*next), nullptr);
}

// close() returns at once if it was already called.
GstPeerConnection::~GstPeerConnection() {
    close();
}

namespace {

// Returns a reference the caller must release, or null when there is no pad or it has no such
// property.
GstWebRTCRTPTransceiver* transceiverOf(GstPad* pad) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    if (pad && g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver"))
        g_object_get(pad, "transceiver", &transceiver, nullptr);
    return transceiver;
}

// Takes `caps`.
void setCodecPreferences(GstPad* pad, GstCaps* caps) {
    if (GstWebRTCRTPTransceiver* transceiver = transceiverOf(pad)) {
        g_object_set(transceiver, "codec-preferences", caps, nullptr);
        gst_object_unref(transceiver);
    }
    // Released with or without a transceiver; the property holds its own reference.
    gst_caps_unref(caps);
}

} // namespace

void GstPeerConnection::addTrack(MediaTrack&, LocalStream&) {
    // A connection carries one track of ours: a second call, or one after close(), does nothing.
    if (_closed || _sendPad)
        return;
    // Opus without a payload type: answering an offer, webrtcbin then pairs this track with
    // the offered m-line whatever payload type the offerer chose. Offering, createOffer
    // names ours.
    _sendPad = gst_element_request_pad_simple(_branches->webrtc, "sink_%u");
    if (GstWebRTCRTPTransceiver* transceiver = transceiverOf(_sendPad)) {
        // Sending and receiving share this transceiver, which is why _ensureReceiver adds none
        // once a track is there.
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                     nullptr);
        gst_object_unref(transceiver);
    }
    setCodecPreferences(_sendPad, opusRtpCaps(std::nullopt));
    _hasTransceiver = true;
}

// Says how to send to the peer, or nothing while that is not settled: the transceiver needs an
// m-line, a current direction that includes sending, and a peer description that accepts our
// audio.
std::optional<SendFormat> GstPeerConnection::_negotiatedSend() const {
    GstWebRTCRTPTransceiver* transceiver = transceiverOf(_sendPad);
    if (!transceiver)
        return std::nullopt;
    // These starting values mean "not negotiated" and fail the check below if they are left
    // unchanged.
    guint mline = G_MAXUINT;
    GstWebRTCRTPTransceiverDirection current = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
    g_object_get(transceiver, "mlineindex", &mline, "current-direction", &current, nullptr);
    gst_object_unref(transceiver);
    const bool sends = current == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV ||
                       current == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
    if (!sends || mline == G_MAXUINT)
        return std::nullopt;
    // The peer's description of the m-line says how it wants our audio.
    GstWebRTCSessionDescription* remote = nullptr;
    g_object_get(_branches->webrtc, "current-remote-description", &remote, nullptr);
    if (!remote)
        return std::nullopt;
    std::optional<SendFormat> format;
    // The index comes from the transceiver, so it is checked against the peer's description before
    // use.
    if (mline < gst_sdp_message_medias_len(remote->sdp))
        format = sendFormatOf(*gst_sdp_message_get_media(remote->sdp, mline));
    gst_webrtc_session_description_free(remote);
    if (format && !format->peerReceives)
        format.reset();
    return format;
}

void GstPeerConnection::_startSending() {
    // Fed only once the connection is up and its sending side negotiated: before, or on a
    // transceiver that no m-line took, webrtcbin would hold our packets.
    if (_closed || !_sendPad || _sendLink)
        return;
    // Read afresh, since this is called both on a state change and after each description,
    // whichever completes the conditions last. The check of _sendLink above keeps the track from
    // being attached twice.
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(_branches->webrtc, "connection-state", &state, nullptr);
    if (state != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
        return;
    const std::optional<SendFormat> format = _negotiatedSend();
    // Nothing is marked as done, so the next state change or description tries again.
    if (!format)
        return;
    // The payloader takes its payload type from what the pad accepts: the peer's.
    setCodecPreferences(_sendPad, opusRtpCaps(format->payloadType));
    // The link marks sending as started; _reportLoss uses it and close() gives it back.
    _sendLink = _visit->encoders().attach(*format, _sendPad);
}

void GstPeerConnection::_ensureReceiver() {
    // Without a track of our own the connection still receives.
    if (_hasTransceiver)
        return;
    // Set before the request, so a later offer or answer does not add a second transceiver.
    _hasTransceiver = true;
    GstCaps* caps = opusOfferCaps();
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(_branches->webrtc, "add-transceiver",
                          GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
    // The signal does not take the caps, and the transceiver it returns is a reference of ours.
    gst_caps_unref(caps);
    if (transceiver)
        gst_object_unref(transceiver);
}

QCoro::Task<SessionDescription> GstPeerConnection::createOffer() {
    // Our payload type is named only while the peer has described nothing; after that the track's
    // preferences are left as they are.
    if (_sendPad && !hasRemoteDescription())
        setCodecPreferences(_sendPad, opusOfferCaps());
    // Without a track the offer would have no audio line, so a receive-only one is added.
    _ensureReceiver();
    return _create("create-offer", SdpType::Offer);
}

QCoro::Task<SessionDescription> GstPeerConnection::createAnswer() {
    return _create("create-answer", SdpType::Answer);
}

QCoro::Task<SessionDescription> GstPeerConnection::_create(const char* signal, SdpType type) {
    const char* field = type == SdpType::Offer ? "offer" : "answer";
    if (_closed)
        throw RtcError(QStringLiteral("connection closed"));
    PromiseWait wait;
    // Listed so that close() can fail a wait that webrtcbin has not answered. The wait lives in
    // the coroutine's frame, and the list's QPointer turns null when it ends.
    _waits.append(&wait);
    g_signal_emit_by_name(_branches->webrtc, signal, nullptr, wait.promise());
    Structure reply = co_await wait.result();
    GstWebRTCSessionDescription* description = nullptr;
    // An error reply lacks the expected field, so it ends here as well as an empty one.
    if (!reply ||
        !gst_structure_get(reply.get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                           nullptr) ||
        !description)
        throw RtcError(QStringLiteral("no %1 was created").arg(QString::fromUtf8(field)));
    // The text is a new string and the description our own copy, so both are freed before
    // returning.
    gchar* text = gst_sdp_message_as_text(description->sdp);
    SessionDescription result{QString::fromUtf8(text), type};
    g_free(text);
    gst_webrtc_session_description_free(description);
    co_return result;
}

QCoro::Task<void> GstPeerConnection::setLocalDescription(SessionDescription description) {
    return _describe("set-local-description", std::move(description));
}

QCoro::Task<void> GstPeerConnection::setRemoteDescription(SessionDescription description) {
    if (description.type == SdpType::Answer)
        _ensureReceiver();
    return _describe("set-remote-description", std::move(description));
}

QCoro::Task<void> GstPeerConnection::_describe(const char* signal, SessionDescription description) {
    if (_closed)
        throw RtcError(QStringLiteral("connection closed"));
    // Malformed SDP throws here, before a wait is listed or webrtcbin is involved.
    GstWebRTCSessionDescription* gstDescription = toGst(description);
    PromiseWait wait;
    _waits.append(&wait);
    g_signal_emit_by_name(_branches->webrtc, signal, gstDescription, wait.promise());
    // webrtcbin keeps a copy, so ours can go before the reply arrives.
    gst_webrtc_session_description_free(gstDescription);
    co_await wait.result();
    // The connection may be up before the last description is in place.
    _startSending();
}

// Finds the position of the m-line with this mid in the peer's description. With mids "a" and "b",
// "b" gives 1; an unknown mid, or no description yet, gives nothing.
std::optional<int> GstPeerConnection::_mlineOfMid(const QString& mid) const {
    GstWebRTCSessionDescription* remote = nullptr;
    g_object_get(_branches->webrtc, "remote-description", &remote, nullptr);
    if (!remote)
        return std::nullopt;
    std::optional<int> found;
    for (guint i = 0; i < gst_sdp_message_medias_len(remote->sdp) && !found; ++i) {
        const gchar* value =
            gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(remote->sdp, i), "mid");
        if (value && mid == QString::fromUtf8(value))
            found = int(i);
    }
    gst_webrtc_session_description_free(remote);
    return found;
}

QCoro::Task<void> GstPeerConnection::addCandidate(IceCandidate candidate) {
    if (_closed)
        throw RtcError(QStringLiteral("connection closed"));
    // An empty line marks the end of the peer's candidates: nothing to add.
    if (!candidate.candidate || candidate.candidate->isEmpty())
        co_return;
    // A given index wins over the mid, which is looked up only when the index is absent.
    std::optional<int> mline = candidate.sdpMLineIndex;
    if (!mline && candidate.sdpMid)
        mline = _mlineOfMid(*candidate.sdpMid);
    // A negative index must stop here, as the cast to unsigned below would make it a huge one.
    if (!mline || *mline < 0)
        throw RtcError(QStringLiteral("candidate without a media line"));
    g_signal_emit_by_name(_branches->webrtc, "add-ice-candidate", guint(*mline),
                          candidate.candidate->toUtf8().constData());
    co_return;
}

bool GstPeerConnection::hasRemoteDescription() const {
    GstWebRTCSessionDescription* remote = nullptr;
    g_object_get(_branches->webrtc, "remote-description", &remote, nullptr);
    if (!remote)
        return false;
    // The property hands out a copy, which has to be freed even though only its presence matters.
    gst_webrtc_session_description_free(remote);
    return true;
}

void GstPeerConnection::_deliverCandidate(guint mline, const QString& line) {
    // The candidate was posted from another thread and may arrive after close().
    if (_closed)
        return;
    // The index is always given; the mid is added when our local description has that m-line and
    // names one.
    IceCandidate candidate{line, std::nullopt, int(mline)};
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(_branches->webrtc, "local-description", &local, nullptr);
    if (local) {
        if (mline < gst_sdp_message_medias_len(local->sdp)) {
            const gchar* mid = gst_sdp_media_get_attribute_val(
                gst_sdp_message_get_media(local->sdp, mline), "mid");
            if (mid)
                candidate.sdpMid = QString::fromUtf8(mid);
        }
        gst_webrtc_session_description_free(local);
    }
    Q_EMIT iceCandidate(candidate);
}

void GstPeerConnection::_refreshIceState() {
    if (_closed)
        return;
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(_branches->webrtc, "ice-connection-state", &state, nullptr);
    const IceConnectionState current = iceState(state);
    // Several notifications can lead to the same state; listeners hear of it once.
    if (current == _iceState)
        return;
    _iceState = current;
    Q_EMIT iceConnectionStateChanged(current);
}

IceConnectionState GstPeerConnection::iceConnectionState() const {
    return _iceState;
}

double GstPeerConnection::receivedLevelDb() const {
    const QStringList names = _branches->received->levelNames();
    // Stays at minus infinity, meaning silence, when no track has been received.
    double loudest = -std::numeric_limits<double>::infinity();
    for (const QString& name : std::as_const(names))
        loudest = std::max(loudest, _visit->levelDb(name));
    return loudest;
}

void GstPeerConnection::setReceivedVolume(double gain) {
    // A gain of 3 becomes 2 and -1 becomes 0. NaN and infinity give 1, unchanged volume; clamp
    // alone would let NaN through.
    _branches->receivers->setVolume(*_branches->received,
                                    std::isfinite(gain) ? std::clamp(gain, 0.0, 2.0) : 1.0);
}

namespace {

// Second half of closing, on the UI loop once nothing flows into the connection.
void teardown(const std::shared_ptr<PeerBranches>& branches) {
    // webrtcbin first: it stops every thread that feeds the decoders.
    gst_element_set_state(branches->webrtc, GST_STATE_NULL);
    // Removing an element from a bin that is not its parent is an error in GStreamer, so the
    // parent is checked first.
    if (GST_OBJECT_PARENT(branches->webrtc) == GST_OBJECT(branches->pipeline))
        gst_bin_remove(GST_BIN(branches->pipeline), branches->webrtc);
    // Last, because until webrtcbin has stopped its threads may still push into these decoders.
    branches->receivers->remove(*branches->received);
}

} // namespace

// Shuts the connection down in two steps. Here the waits fail, the receivers stop and the signals
// are disconnected; teardown follows once our encoder no longer feeds webrtcbin, which can be
// after this method has returned.
void GstPeerConnection::close() {
    if (_closed)
        return;
    // Set first, so calls already posted to the UI loop find the connection closed and return.
    _closed = true;
    _playoutWatch.stop();
    for (const QPointer<PromiseWait>& wait : std::as_const(_waits)) {
        // A wait whose coroutine has finished is null by now.
        if (wait)
            wait->fail(QStringLiteral("connection closed"));
    }
    _waits.clear();
    _branches->receivers->stop(*_branches->received);
    // Disconnecting also frees each handler's share of PeerBranches.
    for (gulong handler : std::as_const(_handlers))
        g_signal_handler_disconnect(_branches->webrtc, handler);
    _handlers.clear();

    if (_sendPad)
        gst_object_unref(std::exchange(_sendPad, nullptr));
    std::shared_ptr<SendLink> link = std::exchange(_sendLink, nullptr);
    // Nothing was attached, so no encoder is pushing and teardown need not wait.
    if (!link) {
        teardown(_branches);
        return;
    }
    // The callback holds PeerBranches itself, not this object, so it can run after the connection
    // has been destroyed.
    _visit->encoders().detach(std::move(link), [branches = _branches] { teardown(branches); });
}

} // namespace gstrtc
