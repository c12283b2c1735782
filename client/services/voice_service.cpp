/*
 * Runs a visit to a voice room with one PeerConnection for each other participant, negotiated
 * through signals on the RoomLink. `join` captures the microphone and then opens the link;
 * participant lists start offers, and descriptions and candidates carry each negotiation on.
 * Making or answering an offer is a coroutine that takes a number from `_generation` for its peer
 * and stops once something later has raised it. Candidates that come too early wait in `_held`.
 * `leave` closes the link and the peers and releases the microphone.
 */
#include "services/voice_service.h"

#include "services/sound_choices.h"
#include "services/voice_signals.h"
#include "services/ws_client.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

Q_LOGGING_CATEGORY(lcVoice, "vesk.voice")

void logLine(const char* prefix, const QString& text) {
    qCWarning(lcVoice).noquote() << QString::fromLatin1(prefix) + text;
}

// Rethrowing is how the type inside is found, so `error` must not be null. Handlers are tried in
// order, and RtcError stands first so that its own message is used.
QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RtcError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Runs a candidate addition whose outcome nobody looks at.
QCoro::Task<void> addIgnoringOutcome(QPointer<PeerConnection> pc, IceCandidate candidate) {
    // Both parameters are copies kept in the coroutine, because the callers drop the task and go
    // on.
    if (!pc)
        co_return;
    try {
        co_await pc->addCandidate(std::move(candidate));
    } catch (...) {
    }
}

// Merges lambdas into one callable, from which std::visit picks the overload for the type a signal
// holds.
template <typename... Handlers> struct Dispatch : Handlers... { using Handlers::operator()...; };

} // namespace

// `sound` may be null: the engine then gets default settings, and peer volumes are kept in
// `_visitVolumes`.
VoiceService::VoiceService(ApiClient& api, std::unique_ptr<RtcEngine> engine, SoundChoices* sound,
                           Options options, QObject* parent)
    : QObject(parent), _api(api), _engine(std::move(engine)), _sound(sound),
      _options(std::move(options)), _held(_options.heldCandidatesPerPeer) {
    if (_sound) {
        connect(_sound, &SoundChoices::changed, this, &VoiceService::_applySound);
        connect(_sound, &SoundChoices::peerVolumeChanged, this, &VoiceService::_applyPeerVolume);
    }
    connect(_engine.get(), &RtcEngine::captureChanged, this, [this](bool delivering) {
        // Repeats are dropped, so microphoneChanged reports real changes only, and none after
        // leaving.
        if (_left || delivering == _microphoneDelivering)
            return;
        _microphoneDelivering = delivering;
        Q_EMIT microphoneChanged(delivering);
    });
    connect(_engine.get(), &RtcEngine::deviceFallbackChanged, this,
            &VoiceService::deviceFallbackChanged);
    _applySound();
}

VoiceService::~VoiceService() {
    // `leave` has no point where it waits, so it has run to its end before the members are
    // destroyed, even though its task is dropped.
    leave();
}

// STUN lets each side learn its public address. No relay is listed, so with this configuration the
// media goes directly between peers.
RtcConfig VoiceService::defaultRtcConfig() {
    return RtcConfig{{QStringLiteral("stun:stun.l.google.com:19302"),
                      QStringLiteral("stun:stun.cloudflare.com:3478")},
                     QStringLiteral("unified-plan")};
}

void VoiceService::_applySound() {
    SoundSettings sound = _sound ? _sound->value() : SoundSettings{};
    // The speaker switch is the service's own and overrides what the stored settings say.
    sound.speakerOn = _speakerOn;
    _engine->applySound(sound);
}

// Minus infinity means nothing is heard, below every real level. For the user it is also the
// answer while the switch or the talk key keeps the microphone closed; for others, while they have
// no connection.
double VoiceService::levelDb(const QString& userId) const {
    constexpr double kNothing = -std::numeric_limits<double>::infinity();
    if (userId == _myId)
        return _localStream && _micOn && _talkOpen ? _engine->sentLevelDb() : kNothing;
    const PeerConnection* pc = _peers.value(userId);
    return pc ? pc->receivedLevelDb() : kNothing;
}

DeviceFallback VoiceService::deviceFallback() const {
    return _left ? DeviceFallback{} : _engine->deviceFallback();
}

SoundChoices* VoiceService::soundChoices() const {
    return _sound;
}

double VoiceService::peerVolume(const QString& userId) const {
    return _sound ? _sound->peerVolume(userId) : _visitVolumes.value(userId, 1.0);
}

void VoiceService::setPeerVolume(const QString& userId, double volume) {
    if (_sound) {
        _sound->setPeerVolume(userId, volume); // comes back through peerVolumeChanged
        return;
    }
    // NaN and infinities become 1.0; 2.7 becomes 2.0 and -1 becomes 0.0. Clamping comes before the
    // comparison, so 2.7 on top of a stored 2.0 counts as no change.
    volume = std::isfinite(volume) ? std::clamp(volume, 0.0, 2.0) : 1.0;
    if (_visitVolumes.value(userId, 1.0) == volume)
        return;
    _visitVolumes.insert(userId, volume);
    _applyPeerVolume(userId);
}

// The signal goes out even when the peer has no connection yet; `_record` applies the volume once
// there is one.
void VoiceService::_applyPeerVolume(const QString& userId) {
    if (PeerConnection* pc = _peers.value(userId))
        pc->setReceivedVolume(peerVolume(userId));
    Q_EMIT peerVolumeChanged(userId);
}

// A failed capture ends the join quietly, with no link made, while a failed first connection
// throws to the caller. The id is stored first because the signal handlers compare senders with
// it.
QCoro::Task<void> VoiceService::join(QString roomId, QString uid) {
    _myId = uid;
    const QPointer<VoiceService> self(this);
    const bool captured = co_await initAudio();
    // `self` is tested first: `_left` is a member and cannot be read once the service is gone.
    if (!self || !captured || _left)
        co_return;
    // The first connection's failure fails the join; a later loss is retried.
    _link = std::make_unique<RoomLink>(_api, RoomLink::Options{_options.retry, false});
    RoomLink* link = _link.get();
    connect(link, &RoomLink::stateChanged, this, &VoiceService::_onLink);
    connect(link, &RoomLink::restored, this, [this] {
        if (!_left)
            Q_EMIT connectionChanged(true);
    });
    connect(link, &RoomLink::received, this, [this](const Json& frame) {
        const std::optional<voice_signals::Signal> signal = voice_signals::read(frame);
        if (!signal)
            return;
        std::visit(
            Dispatch{
                [this](const voice_signals::Participants& p) { _onParticipants(p.ids); },
                [this](const voice_signals::Description& d) {
                    _onDescription(d.from, d.description);
                },
                [this](const voice_signals::Candidate& c) { _onCandidate(c.from, c.candidate); },
                [this](const voice_signals::UserLeft& u) { _cleanup(u.uid); },
            },
            *signal);
    });
    // A named value, not a temporary in the co_await (docs/coroutines.md).
    RoomLink::Address address{roomId, uid, uid, true};
    try {
        co_await link->open(std::move(address));
    } catch (...) {
        // Left (or gone) while connecting: leave closed the connection on purpose.
        if (!self || _left)
            co_return;
        throw;
    }
}

void VoiceService::_onLink(RoomLink::State state) {
    if (_left)
        return;
    if (state == RoomLink::State::Lost) {
        // The peers are met again through the room's next participant list.
        _closePeers();
        // Sent after the peers are closed, so a slot that asks for levels finds no connection from
        // before the loss.
        Q_EMIT connectionChanged(false);
    }
}

// True means that `_localStream` is set. Errors are logged here and become false, so `join` needs
// no handler for them.
QCoro::Task<bool> VoiceService::initAudio() {
    const QPointer<VoiceService> self(this);
    std::unique_ptr<LocalStream> stream;
    try {
        stream = co_await _engine->getUserMedia();
    } catch (...) {
        if (self)
            logLine("initAudio: ", errorText(std::current_exception()));
        co_return false;
    }
    if (!self || !stream)
        co_return false;
    // Left while capturing: the device is released at once.
    if (_left) {
        // `leave` ran before this stream was stored and could not stop its tracks, so it is done
        // here.
        for (MediaTrack* track : stream->tracks())
            track->stop();
        co_return false;
    }
    // A new capture follows the switch the user already set, and the talk key.
    _localStream = std::move(stream);
    _applyMic();
    co_return true;
}

void VoiceService::_onParticipants(const QStringList& ids) {
    _participantIds.set(ids);
    // `_connect` enters the id in `_makingOffer` before its first wait, so an id listed twice
    // still gets one offer.
    for (const QString& id : ids) {
        // An offer already under way counts as a connection: a repeated list must not
        // start a second one.
        if (id != _myId && !_peers.contains(id) && !_makingOffer.contains(id))
            _connect(id);
    }
}

void VoiceService::_onDescription(const QString& from, const SessionDescription& description) {
    if (from == _myId)
        return;
    // Every type other than an answer is handled as an offer.
    if (description.type == SdpType::Answer) {
        _handleAnswer(from, description.sdp);
        return;
    }
    // The mark lasts from the start of `_connect` until the answer is applied, so an offer still
    // being prepared collides as well. The impolite side ignores the other's offer and keeps its
    // own; the polite side gives its own up and answers.
    if (_makingOffer.contains(from)) {
        // Both sides offered at once.
        if (!_isPolite(from))
            return;
        _makingOffer.remove(from);
        // Stops the `_connect` that may still be waiting: at its next check it finds a newer
        // number and sends nothing.
        ++_generation[from];
        if (PeerConnection* own = _peers.take(from)) {
            _release(own);
            Q_EMIT peersChanged();
        }
    }
    _handleOffer(from, description.sdp);
}

void VoiceService::_onCandidate(const QString& from, const IceCandidate& candidate) {
    if (from == _myId)
        return;
    // A connection takes candidates only after its remote description. They can overtake it, since
    // `_handleOffer` waits for the media stack before setting it, so early ones are held for
    // `_applyHeld`.
    PeerConnection* pc = _peers.value(from);
    if (pc && pc->hasRemoteDescription())
        addIgnoringOutcome(pc, candidate);
    else
        _held.hold(from, candidate);
}

// Called right after a remote description is set. Without a connection the candidates stay held
// for a later one.
void VoiceService::_applyHeld(const QString& peerId) {
    PeerConnection* pc = _peers.value(peerId);
    if (!pc)
        return;
    const QList<IceCandidate> held = _held.take(peerId);
    for (const IceCandidate& candidate : held)
        addIgnoringOutcome(pc, candidate);
}

QCoro::Task<std::unique_ptr<PeerConnection>> VoiceService::_createPC(QString peerId) {
    const QPointer<VoiceService> self(this);
    std::unique_ptr<PeerConnection> pc = co_await _engine->createPeerConnection(_options.rtcConfig);
    // Throws instead of returning null, because the callers use the result unchecked. Their
    // handlers see that `self` is gone and end quietly.
    if (!self)
        throw RtcError(QStringLiteral("voice service gone"));
    // Tracks are added before any offer or answer is created, so that the description includes
    // them.
    if (_localStream) {
        for (MediaTrack* track : _localStream->tracks())
            pc->addTrack(*track, *_localStream);
    }
    // Ownership goes to the caller, but the pointer's value stays the same, so the handler below
    // can compare it with the entry in `_peers`.
    PeerConnection* raw = pc.get();
    // Connected before the caller sets a local description, which starts the gathering; later, the
    // first candidates could be missed.
    connect(raw, &PeerConnection::iceCandidate, this, [this, peerId](const IceCandidate& c) {
        if (_link)
            _link->send(voice_signals::candidate(peerId, c));
    });
    connect(raw, &PeerConnection::iceConnectionStateChanged, this,
            [this, peerId, raw](IceConnectionState state) {
                // Only the peer's current connection: a replaced one reports nothing here.
                if ((state == IceConnectionState::Disconnected ||
                     state == IceConnectionState::Failed) &&
                    _peers.value(peerId) == raw)
                    _cleanup(peerId);
            });
    co_return pc;
}

void VoiceService::_record(const QString& peerId, std::unique_ptr<PeerConnection> pc) {
    // The old connection is looked up before the insert and closed after it. If closing reports a
    // state change, `_peers` already names the new connection and `_cleanup` is not run on it.
    PeerConnection* old = _peers.value(peerId);
    pc->setParent(this);
    pc->setReceivedVolume(peerVolume(peerId));
    // The parent set above owns the connection from here; the map only refers to it.
    _peers.insert(peerId, pc.release());
    // The replaced connection is never used again: close it.
    if (old)
        _release(old);
    Q_EMIT peersChanged();
}

// Closed now but deleted later: `_cleanup` can get here from a signal of this very connection,
// which must outlive its handler.
void VoiceService::_release(PeerConnection* pc) {
    pc->close();
    pc->deleteLater();
}

QCoro::Task<void> VoiceService::_connect(QString peerId) {
    const QPointer<VoiceService> self(this);
    _makingOffer.insert(peerId);
    // If this attempt takes 5 and the peer then leaves, `_cleanup` makes it 6 and the attempt ends
    // at its next check.
    const quint64 generation = ++_generation[peerId];
    auto overtaken = [&] { return !self || _generation.value(peerId) != generation; };
    try {
        std::unique_ptr<PeerConnection> created = co_await _createPC(peerId);
        if (overtaken()) {
            // Not recorded yet, so no other code knows this connection or would close it.
            created->close();
            co_return;
        }
        // Taken before the move empties `created`. It turns null if the connection is released and
        // deleted during a wait.
        QPointer<PeerConnection> pc = created.get();
        _record(peerId, std::move(created));
        const SessionDescription offer = co_await pc->createOffer();
        if (overtaken() || !pc)
            co_return;
        // Set before the offer is sent, because an answer can only be applied to a connection that
        // holds its own offer.
        co_await pc->setLocalDescription(offer);
        if (overtaken() || !pc)
            co_return;
        if (_link)
            _link->send(voice_signals::description(peerId, offer));
    } catch (...) {
        // An overtaken attempt leaves the mark alone, since it may belong to a newer one.
        if (overtaken())
            co_return;
        _makingOffer.remove(peerId);
        logLine("connect error: ", errorText(std::current_exception()));
    }
}

// Answers on a new connection; `_record` closes the one held for this peer until now. Should
// another offer come while this one waits, the newer number stops this one.
QCoro::Task<void> VoiceService::_handleOffer(QString from, QString sdp) {
    const QPointer<VoiceService> self(this);
    const quint64 generation = ++_generation[from];
    auto overtaken = [&] { return !self || _generation.value(from) != generation; };
    try {
        std::unique_ptr<PeerConnection> created = co_await _createPC(from);
        if (overtaken()) {
            created->close();
            co_return;
        }
        QPointer<PeerConnection> pc = created.get();
        _record(from, std::move(created));
        // A named value, not a temporary in the co_await (docs/coroutines.md).
        const SessionDescription remote{sdp, SdpType::Offer};
        co_await pc->setRemoteDescription(remote);
        if (overtaken() || !pc)
            co_return;
        // Now that the remote description is in place, the candidates that came ahead of it can be
        // added.
        _applyHeld(from);
        const SessionDescription answer = co_await pc->createAnswer();
        if (overtaken() || !pc)
            co_return;
        co_await pc->setLocalDescription(answer);
        if (overtaken() || !pc)
            co_return;
        if (_link)
            _link->send(voice_signals::description(from, answer));
    } catch (...) {
        if (!overtaken())
            logLine("handleOffer error: ", errorText(std::current_exception()));
    }
}

QCoro::Task<void> VoiceService::_handleAnswer(QString from, QString sdp) {
    QPointer<PeerConnection> pc = _peers.value(from);
    // An answer from a peer without a connection has no offer to match and is ignored.
    if (!pc)
        co_return;
    const QPointer<VoiceService> self(this);
    try {
        // A named value, not a temporary in the co_await (docs/coroutines.md).
        const SessionDescription remote{sdp, SdpType::Answer};
        co_await pc->setRemoteDescription(remote);
        // If the connection was replaced during the wait, the mark and the held candidates belong
        // to its successor.
        if (!self || !pc || _peers.value(from) != pc)
            co_return;
        // The offer is settled: the next one from this peer is a new negotiation, not a collision.
        _makingOffer.remove(from);
        _applyHeld(from);
    } catch (...) {
        if (self && pc)
            logLine("handleAnswer error: ", errorText(std::current_exception()));
    }
}

// Also fits a peer with no connection: the attempt and the held candidates are dropped, and no
// signal goes out.
void VoiceService::_cleanup(const QString& peerId) {
    // Whatever was under way with this peer is over.
    ++_generation[peerId];
    _makingOffer.remove(peerId);
    _held.drop(peerId);
    if (PeerConnection* pc = _peers.take(peerId)) {
        _release(pc);
        Q_EMIT peersChanged();
    }
}

// Sound is sent only while both the switch and the talk key allow it. Tracks are disabled, not
// stopped, so speaking again needs no new capture.
void VoiceService::_applyMic() {
    if (!_localStream)
        return;
    for (MediaTrack* track : _localStream->audioTracks())
        track->setEnabled(_micOn && _talkOpen);
}

// The talk key is not announced to the room; only the switch in `toggleMic` is.
void VoiceService::setTalkOpen(bool open) {
    if (open == _talkOpen)
        return;
    _talkOpen = open;
    _applyMic();
}

void VoiceService::toggleMic() {
    _micOn = !_micOn;
    _applyMic();
    // The signal carries the muted state, the opposite of `_micOn`: switching off sends true.
    if (_link)
        _link->send(voice_signals::mute(_myId, !_micOn));
}

void VoiceService::toggleSpeaker() {
    _speakerOn = !_speakerOn;
    _applySound();
}

QCoro::Task<void> VoiceService::leave() {
    // Set before anything closes, so that the link and capture handlers ignore what the closing
    // sets off. A second call finds nothing left to close.
    _left = true;
    // Taken out of the member first, so code that runs during the closing finds no link to send
    // on. The leave signal has to go before the close.
    if (std::unique_ptr<RoomLink> link = std::move(_link)) {
        link->send(voice_signals::leave(_myId));
        link->close();
        link.release()->deleteLater();
    }
    _closePeers();
    if (_localStream) {
        for (MediaTrack* track : _localStream->tracks())
            track->stop();
        _localStream.reset();
    }
    _participantIds.set({});
    co_return;
}

void VoiceService::_closePeers() {
    // Emptied before the connections close, so a state change reported while closing matches no
    // entry and does not start `_cleanup`.
    const QMap<QString, PeerConnection*> peers = std::exchange(_peers, {});
    // Negotiations still waiting on the media stack are overtaken too.
    for (quint64& generation : _generation)
        ++generation;
    for (PeerConnection* pc : peers)
        _release(pc);
    _makingOffer.clear();
    _held.clear();
    // Emitted once for the whole group, after the state is consistent, and not at all when there
    // was no peer.
    if (!peers.isEmpty())
        Q_EMIT peersChanged();
}
