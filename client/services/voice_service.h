#pragma once

#include "platform/rtc/rtc_engine.h"
#include "services/api_client.h"
#include "services/held_candidates.h"
#include "services/participant_ids.h"
#include "services/retry_schedule.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>

class SoundChoices;
class WsClient;

// Puts the signed-in user into one voice channel for one visit: captures the microphone,
// joins the room over a voice connection and keeps one WebRTC connection to every other
// participant (a full mesh). The service only relays signalling; audio flows peer to peer.
//
// When both sides of a new pair offer at once, the side with the greater id (by code
// units) is polite: it drops its own offer and answers; the other side ignores the
// colliding offer. Candidates that come early are held per peer and applied once their
// connection has its remote description.
//
// A voice connection that drops is made again after a growing wait; every peer connection
// is rebuilt from the room's next participant list.
class VoiceService : public QObject {
    Q_OBJECT
public:
    struct Options {
        // {"iceServers": [{"urls": ...}, ...], "sdpSemantics": "unified-plan"}
        Json rtcConfig = defaultRtcConfig();
        int heldCandidatesPerPeer = 64;
        RetrySchedule::Options retry;
    };

    // `sound` (optional) supplies the devices and volumes; a change to it reaches the
    // engine at once (RtcEngine says what applies when).
    VoiceService(ApiClient& api, std::unique_ptr<RtcEngine> engine, SoundChoices* sound = nullptr,
                 QObject* parent = nullptr)
        : VoiceService(api, std::move(engine), sound, Options{}, parent) {}
    VoiceService(ApiClient& api, std::unique_ptr<RtcEngine> engine, SoundChoices* sound,
                 Options options, QObject* parent = nullptr);
    ~VoiceService() override;

    static Json defaultRtcConfig();

    // Captures the microphone, opens the voice connection to `roomId` and handles its
    // messages. Completes without connecting when capture fails; fails with the
    // transport's error when the connection cannot be opened. Called once.
    // A connection that drops later is made again until `leave`.
    QCoro::Task<void> join(QString roomId, QString uid);
    QCoro::Task<bool> initAudio();
    void toggleMic();
    void toggleSpeaker();
    // Says "leave", closes the connection, every peer connection and the microphone.
    // Harmless to call again.
    QCoro::Task<void> leave();

    ParticipantIds& participantIds() { return _participantIds; }
    bool micOn() const { return _micOn; }
    bool speakerOn() const { return _speakerOn; }
    const QString& myId() const { return _myId; }
    const Json& rtcConfig() const { return _options.rtcConfig; }
    bool hasLocalStream() const { return _localStream != nullptr; }
    WsClient* ws() const { return _ws.get(); }
    RtcEngine& engine() const { return *_engine; }
    QStringList peerIds() const { return _peers.keys(); }
    PeerConnection* peer(const QString& peerId) const { return _peers.value(peerId); }

Q_SIGNALS:
    // A peer connection was created and recorded, or removed.
    void peersChanged();
    // The voice connection dropped (false) or is back (true).
    void connectionChanged(bool connected);

private:
    void _attach(WsClient* ws);
    void _lost(WsClient* ws);
    QCoro::Task<void> _rejoin();
    void _closePeers();
    void _onMessage(const Json& m);
    void _onParticipants(const Json& m);
    void _onSignal(const Json& m);
    void _onCandidate(const QString& from, const Json& c);
    QCoro::Task<void> _connect(QString peerId);
    QCoro::Task<void> _handleOffer(QString from, QString sdp);
    QCoro::Task<void> _handleAnswer(QString from, QString sdp);
    QCoro::Task<std::unique_ptr<PeerConnection>> _createPC(QString peerId);
    void _record(const QString& peerId, std::unique_ptr<PeerConnection> pc);
    void _cleanup(const QString& peerId);
    void _applyHeld(const QString& peerId);
    void _applySound();
    void _release(PeerConnection* pc);
    void _sendSignal(const QString& to, const char* key, Json value);
    bool _isPolite(const QString& peerId) const { return _myId > peerId; }

    ApiClient& _api;
    std::unique_ptr<RtcEngine> _engine;
    QPointer<SoundChoices> _sound;
    Options _options;
    QMap<QString, PeerConnection*> _peers;
    std::unique_ptr<LocalStream> _localStream;
    QString _myId;
    std::unique_ptr<WsClient> _ws;
    QString _roomId;
    RetrySchedule _retry;
    bool _micOn = true;
    bool _speakerOn = true;
    ParticipantIds _participantIds;

    HeldCandidates _held;
    // Peers this side has offered to and not yet had an answer from.
    QSet<QString> _makingOffer;
    // Bumped whenever a negotiation with a peer starts or ends, so that one still waiting
    // on the media stack knows it was overtaken.
    QHash<QString, quint64> _generation;
    bool _left = false;
};
