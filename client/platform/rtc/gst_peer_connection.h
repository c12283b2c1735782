#pragma once

// Engine-internal: one webrtcbin in the visit's pipeline. Only the engine's .cpp files see it.

#include "platform/rtc/gst_receivers.h"
#include "platform/rtc/gst_visit.h"
#include "platform/rtc/playout_delay.h"
#include "platform/rtc/rtc_engine.h"
#include "platform/rtc/rtc_engine_options.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <mutex>

namespace gstrtc {

// What GStreamer's threads share with the connection: its element and what it receives.
struct PeerBranches {
    GstElement* pipeline = nullptr; // ref
    GstElement* webrtc = nullptr;   // ref
    std::shared_ptr<Receivers> receivers;
    std::shared_ptr<ReceiveSet> received;
    QPointer<class GstPeerConnection> owner; // compared and used on the UI thread only
    std::mutex lock;
    QList<GstElement*> jitterBuffers; // refs; made by webrtcbin as tracks arrive
    QList<GstElement*> sessions;      // refs; webrtcbin's RTP sessions
    int dropPercent = 0;              // of the arriving RTP packets (a lossy test network)
    ~PeerBranches();
};

class GstPeerConnection : public PeerConnection {
    Q_OBJECT
public:
    GstPeerConnection(std::shared_ptr<Visit> visit, const RtcConfig& config,
                      const RtcEngineOptions& options);
    ~GstPeerConnection() override;

    void addTrack(MediaTrack& track, LocalStream& stream) override;
    QCoro::Task<SessionDescription> createOffer() override;
    QCoro::Task<SessionDescription> createAnswer() override;
    QCoro::Task<void> setLocalDescription(SessionDescription description) override;
    QCoro::Task<void> setRemoteDescription(SessionDescription description) override;
    QCoro::Task<void> addCandidate(IceCandidate candidate) override;
    bool hasRemoteDescription() const override;
    IceConnectionState iceConnectionState() const override;
    double receivedLevelDb() const override;
    void setReceivedVolume(double gain) override;
    void close() override;

private:
    QCoro::Task<SessionDescription> _create(const char* signal, SdpType type);
    QCoro::Task<void> _describe(const char* signal, SessionDescription description);
    void _ensureReceiver();
    void _deliverCandidate(guint mline, const QString& line);
    void _refreshIceState();
    void _startSending();
    std::optional<SendFormat> _negotiatedSend() const;
    std::optional<int> _mlineOfMid(const QString& mid) const;
    void _fitPlayout();
    void _reportLoss();

    std::shared_ptr<Visit> _visit;
    std::shared_ptr<PeerBranches> _branches;
    GstPad* _sendPad = nullptr; // webrtcbin's sink for our track; fed once negotiated
    std::shared_ptr<SendLink> _sendLink;
    QList<gulong> _handlers;
    QList<QPointer<PromiseWait>> _waits;
    IceConnectionState _iceState = IceConnectionState::New;
    PlayoutDelay _playout;
    QTimer _playoutWatch;
    QElapsedTimer _age;
    bool _hasTransceiver = false;
    bool _closed = false;
};

} // namespace gstrtc
