#pragma once

#include "platform/rtc/rtc_engine.h"
#include "services/held_candidates.h"
#include "services/participant_ids.h"
#include "services/room_link.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>

class ApiClient;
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
// A voice connection that drops is made again, as a chat room's is, for as long as the
// visit lasts; every peer connection is rebuilt from the room's next participant list.
class VoiceService : public QObject {
    Q_OBJECT
public:
    struct Options {
        RtcConfig rtcConfig = defaultRtcConfig();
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

    // Two public STUN servers, on the ports 19302 and 3478, and unified-plan semantics.
    static RtcConfig defaultRtcConfig();

    // Captures the microphone, opens the voice connection to `roomId` and handles its
    // messages. Completes without connecting when capture fails; fails with the
    // transport's error when the connection cannot be opened. Called once.
    QCoro::Task<void> join(QString roomId, QString uid);
    QCoro::Task<bool> initAudio();
    void toggleMic();
    void toggleSpeaker();
    // Push to talk: while closed the microphone sends silence, whatever micOn says; open
    // unless the screen closes it. Announces nothing to the room.
    void setTalkOpen(bool open);
    bool talkOpen() const { return _talkOpen; }
    // Says "leave", closes the connection, every peer connection and the microphone.
    // Harmless to call again.
    QCoro::Task<void> leave();

    ParticipantIds& participantIds() { return _participantIds; }
    bool micOn() const { return _micOn; }
    bool speakerOn() const { return _speakerOn; }
    const QString& myId() const { return _myId; }
    const RtcConfig& rtcConfig() const { return _options.rtcConfig; }
    bool hasLocalStream() const { return _localStream != nullptr; }
    // The voice connection while there is one.
    WsClient* ws() const { return _link ? _link->connection() : nullptr; }
    // Whether the connection is down and being made again.
    bool reconnecting() const { return _link && _link->state() == RoomLink::State::Lost; }
    // False while the captured microphone delivers no sound.
    bool microphoneDelivering() const { return _microphoneDelivering; }
    // Which chosen devices are missing in the call, the default ones standing in.
    DeviceFallback deviceFallback() const;
    RtcEngine& engine() const { return *_engine; }
    SoundChoices* soundChoices() const;
    QStringList peerIds() const { return _peers.keys(); }
    // How loud a participant is right now, in dBFS: the user's own microphone as sent (so
    // nothing while it is off), or what a peer sends us; -inf for anyone else.
    double levelDb(const QString& userId) const;
    // How loud a person plays here, 0..2: kept with the sound choices when there are some,
    // else for this visit; applied to their connection at once.
    double peerVolume(const QString& userId) const;
    void setPeerVolume(const QString& userId, double volume);
    PeerConnection* peer(const QString& peerId) const { return _peers.value(peerId); }

Q_SIGNALS:
    // A peer connection was created and recorded, or removed.
    void peersChanged();
    // The voice connection dropped (false) or is back (true).
    void connectionChanged(bool connected);
    // The microphone stopped delivering sound, or delivers again.
    void microphoneChanged(bool delivering);
    void deviceFallbackChanged();
    void peerVolumeChanged(const QString& userId);

private:
    void _onLink(RoomLink::State state);
    void _closePeers();
    void _onParticipants(const QStringList& ids);
    void _onDescription(const QString& from, const SessionDescription& description);
    void _onCandidate(const QString& from, const IceCandidate& candidate);
    QCoro::Task<void> _connect(QString peerId);
    QCoro::Task<void> _handleOffer(QString from, QString sdp);
    QCoro::Task<void> _handleAnswer(QString from, QString sdp);
    QCoro::Task<std::unique_ptr<PeerConnection>> _createPC(QString peerId);
    void _record(const QString& peerId, std::unique_ptr<PeerConnection> pc);
    void _cleanup(const QString& peerId);
    void _applyHeld(const QString& peerId);
    void _applySound();
    void _applyPeerVolume(const QString& userId);
    void _applyMic();
    void _release(PeerConnection* pc);
    bool _isPolite(const QString& peerId) const { return _myId > peerId; }

    ApiClient& _api;
    std::unique_ptr<RtcEngine> _engine;
    QPointer<SoundChoices> _sound;
    Options _options;
    QMap<QString, PeerConnection*> _peers;
    std::unique_ptr<LocalStream> _localStream;
    QString _myId;
    std::unique_ptr<RoomLink> _link;
    bool _micOn = true;
    bool _speakerOn = true;
    bool _talkOpen = true;
    bool _microphoneDelivering = true;
    QHash<QString, double> _visitVolumes; // without sound choices
    ParticipantIds _participantIds;

    HeldCandidates _held;
    // Peers this side has offered to and not yet had an answer from.
    QSet<QString> _makingOffer;
    // Bumped whenever a negotiation with a peer starts or ends, so that one still waiting
    // on the media stack knows it was overtaken.
    QHash<QString, quint64> _generation;
    bool _left = false;
};
