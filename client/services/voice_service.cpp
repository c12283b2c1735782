#include "services/voice_service.h"

#include "services/sound_choices.h"
#include "services/ws_client.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcVoice, "vesk.voice")

void logLine(const char* prefix, const QString& text) {
    qCWarning(lcVoice).noquote() << QString::fromLatin1(prefix) + text;
}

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

QString text(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// The STUN addresses of an "iceServers" list; "urls" may be one string or a list.
RtcConfig toRtcConfig(const Json& config) {
    RtcConfig result;
    const auto servers = config.find("iceServers");
    if (servers != config.end() && servers->is_array()) {
        for (const Json& server : *servers) {
            if (!server.is_object() || !server.contains("urls"))
                continue;
            const Json& urls = server["urls"];
            const Json list = urls.is_array() ? urls : Json::array({urls});
            for (const Json& url : list) {
                if (url.is_string() && text(url).startsWith(QLatin1String("stun:")))
                    result.stunUrls.append(text(url));
            }
        }
    }
    if (config.contains("sdpSemantics") && config["sdpSemantics"].is_string())
        result.sdpSemantics = text(config["sdpSemantics"]);
    return result;
}

// Runs a candidate addition whose outcome nobody looks at.
QCoro::Task<void> addIgnoringOutcome(QPointer<PeerConnection> pc, IceCandidate candidate) {
    if (!pc)
        co_return;
    try {
        co_await pc->addCandidate(std::move(candidate));
    } catch (...) {
    }
}

} // namespace

VoiceService::VoiceService(ApiClient& api, std::unique_ptr<RtcEngine> engine, SoundChoices* sound,
                           Options options, QObject* parent)
    : QObject(parent), _api(api), _engine(std::move(engine)), _sound(sound),
      _options(std::move(options)), _retry(_options.retry), _held(_options.heldCandidatesPerPeer) {
    if (_sound)
        connect(_sound, &SoundChoices::changed, this, &VoiceService::_applySound);
    _applySound();
}

VoiceService::~VoiceService() {
    leave();
}

Json VoiceService::defaultRtcConfig() {
    Json config = Json::object();
    config["iceServers"] = Json::array({
        Json{{"urls", "stun:stun.l.google.com:19302"}},
        Json{{"urls", "stun:stun.cloudflare.com:3478"}},
    });
    config["sdpSemantics"] = "unified-plan";
    return config;
}

void VoiceService::_applySound() {
    SoundSettings sound = _sound ? _sound->value() : SoundSettings{};
    sound.speakerOn = _speakerOn;
    _engine->applySound(sound);
}

QCoro::Task<void> VoiceService::join(QString roomId, QString uid) {
    _myId = uid;
    _roomId = roomId;
    const QPointer<VoiceService> self(this);
    const bool captured = co_await initAudio();
    if (!self || !captured || _left)
        co_return;
    _ws = std::make_unique<WsClient>(_api);
    WsClient* ws = _ws.get();
    try {
        co_await ws->connect(roomId, uid, uid, true);
    } catch (...) {
        // Left (or gone) while connecting: leave closed the connection on purpose.
        if (!self || _left)
            co_return;
        throw;
    }
    if (!self || _left || _ws.get() != ws)
        co_return;
    _attach(ws);
}

void VoiceService::_attach(WsClient* ws) {
    connect(ws, &WsClient::received, this, &VoiceService::_onMessage);
    // The client is owned by this service, so the callback never outlives it.
    ws->addCloseListener([this, ws] { _lost(ws); });
}

void VoiceService::_lost(WsClient* ws) {
    // An error followed by the end reports twice.
    if (_left || _ws.get() != ws)
        return;
    ws->disconnect();
    _ws.release()->deleteLater();
    // The peers are met again through the room's next participant list.
    _closePeers();
    Q_EMIT connectionChanged(false);
    _retry.schedule([this] { _rejoin(); });
}

QCoro::Task<void> VoiceService::_rejoin() {
    if (_left)
        co_return;
    const QPointer<VoiceService> self(this);
    _ws = std::make_unique<WsClient>(_api);
    WsClient* ws = _ws.get();
    bool joined = true;
    try {
        co_await ws->connect(_roomId, _myId, _myId, true);
    } catch (...) {
        joined = false;
    }
    if (!self || _left || _ws.get() != ws)
        co_return;
    if (!joined) {
        _ws.release()->deleteLater();
        _retry.schedule([this] { _rejoin(); });
        co_return;
    }
    _retry.reset();
    _attach(ws);
    Q_EMIT connectionChanged(true);
}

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
        for (MediaTrack* track : stream->tracks())
            track->stop();
        co_return false;
    }
    // A new capture follows the switch the user already set.
    for (MediaTrack* track : stream->audioTracks())
        track->setEnabled(_micOn);
    _localStream = std::move(stream);
    co_return true;
}

void VoiceService::_onMessage(const Json& m) {
    const auto type = m.find("type");
    if (type == m.end() || !type->is_string())
        return;
    if (*type == "participants")
        _onParticipants(m);
    else if (*type == "signal")
        _onSignal(m);
    else if (*type == "user_left") {
        const auto uid = m.find("uid");
        if (uid != m.end() && uid->is_string())
            _cleanup(text(*uid));
    }
}

void VoiceService::_onParticipants(const Json& m) {
    QStringList ids;
    const auto users = m.find("users");
    if (users != m.end() && !users->is_null()) {
        if (!users->is_array())
            return;
        for (const Json& user : *users) {
            if (!user.is_object() || !user.contains("uid") || !user["uid"].is_string())
                return;
            ids.append(text(user["uid"]));
        }
    }
    _participantIds.set(ids);
    for (const QString& id : std::as_const(ids)) {
        // An offer already under way counts as a connection: a repeated list must not
        // start a second one.
        if (id != _myId && !_peers.contains(id) && !_makingOffer.contains(id))
            _connect(id);
    }
}

void VoiceService::_onSignal(const Json& m) {
    const auto fromField = m.find("from");
    if (fromField == m.end() || !fromField->is_string())
        return;
    const QString from = text(*fromField);
    if (from == _myId)
        return;
    const auto candidate = m.find("candidate");
    if (candidate != m.end() && !candidate->is_null()) {
        if (candidate->is_object())
            _onCandidate(from, *candidate);
        return;
    }
    const auto sdp = m.find("sdp");
    if (sdp == m.end() || sdp->is_null() || !sdp->is_object())
        return;
    const QString type = text(sdp->value("type", Json()));
    const QString sdpText = text(sdp->value("sdp", Json()));
    if (type == QLatin1String("offer")) {
        if (_makingOffer.contains(from)) {
            // Both sides offered at once.
            if (!_isPolite(from))
                return;
            _makingOffer.remove(from);
            ++_generation[from];
            if (PeerConnection* own = _peers.take(from)) {
                _release(own);
                Q_EMIT peersChanged();
            }
        }
        _handleOffer(from, sdpText);
    } else if (type == QLatin1String("answer")) {
        _handleAnswer(from, sdpText);
    }
}

void VoiceService::_onCandidate(const QString& from, const Json& c) {
    IceCandidate candidate;
    const Json line = c.value("candidate", Json());
    const Json mid = c.value("sdpMid", Json());
    const Json index = c.value("sdpMLineIndex", Json());
    if (line.is_string())
        candidate.candidate = text(line);
    if (mid.is_string())
        candidate.sdpMid = text(mid);
    if (index.is_number_integer())
        candidate.sdpMLineIndex = index.get<int>();
    PeerConnection* pc = _peers.value(from);
    if (pc && pc->hasRemoteDescription())
        addIgnoringOutcome(pc, std::move(candidate));
    else
        _held.hold(from, candidate);
}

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
    std::unique_ptr<PeerConnection> pc =
        co_await _engine->createPeerConnection(toRtcConfig(_options.rtcConfig));
    if (!self)
        throw RtcError(QStringLiteral("voice service gone"));
    if (_localStream) {
        for (MediaTrack* track : _localStream->tracks())
            pc->addTrack(*track, *_localStream);
    }
    PeerConnection* raw = pc.get();
    connect(raw, &PeerConnection::iceCandidate, this, [this, peerId](const IceCandidate& c) {
        Json candidate = Json::object();
        candidate["candidate"] = c.candidate ? Json(c.candidate->toStdString()) : Json();
        candidate["sdpMid"] = c.sdpMid ? Json(c.sdpMid->toStdString()) : Json();
        candidate["sdpMLineIndex"] = c.sdpMLineIndex ? Json(*c.sdpMLineIndex) : Json();
        _sendSignal(peerId, "candidate", candidate);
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
    PeerConnection* old = _peers.value(peerId);
    pc->setParent(this);
    _peers.insert(peerId, pc.release());
    // The replaced connection is never used again: close it.
    if (old)
        _release(old);
    Q_EMIT peersChanged();
}

void VoiceService::_release(PeerConnection* pc) {
    pc->close();
    pc->deleteLater();
}

void VoiceService::_sendSignal(const QString& to, const char* key, Json value) {
    if (!_ws)
        return;
    Json message = Json::object();
    message["type"] = "signal";
    message["to"] = to.toStdString();
    message[key] = std::move(value);
    _ws->send(message);
}

QCoro::Task<void> VoiceService::_connect(QString peerId) {
    const QPointer<VoiceService> self(this);
    _makingOffer.insert(peerId);
    const quint64 generation = ++_generation[peerId];
    auto overtaken = [&] { return !self || _generation.value(peerId) != generation; };
    try {
        std::unique_ptr<PeerConnection> created = co_await _createPC(peerId);
        if (overtaken()) {
            created->close();
            co_return;
        }
        QPointer<PeerConnection> pc = created.get();
        _record(peerId, std::move(created));
        const SessionDescription offer = co_await pc->createOffer();
        if (overtaken() || !pc)
            co_return;
        co_await pc->setLocalDescription(offer);
        if (overtaken() || !pc)
            co_return;
        Json sdp = Json::object();
        sdp["sdp"] = offer.sdp.toStdString();
        sdp["type"] = "offer";
        _sendSignal(peerId, "sdp", sdp);
    } catch (...) {
        if (overtaken())
            co_return;
        _makingOffer.remove(peerId);
        logLine("connect error: ", errorText(std::current_exception()));
    }
}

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
        // A named value: GCC 12 destroys a braced temporary inside co_await twice.
        const SessionDescription remote{sdp, SdpType::Offer};
        co_await pc->setRemoteDescription(remote);
        if (overtaken() || !pc)
            co_return;
        _applyHeld(from);
        const SessionDescription answer = co_await pc->createAnswer();
        if (overtaken() || !pc)
            co_return;
        co_await pc->setLocalDescription(answer);
        if (overtaken() || !pc)
            co_return;
        Json description = Json::object();
        description["sdp"] = answer.sdp.toStdString();
        description["type"] = "answer";
        _sendSignal(from, "sdp", description);
    } catch (...) {
        if (!overtaken())
            logLine("handleOffer error: ", errorText(std::current_exception()));
    }
}

QCoro::Task<void> VoiceService::_handleAnswer(QString from, QString sdp) {
    QPointer<PeerConnection> pc = _peers.value(from);
    if (!pc)
        co_return;
    const QPointer<VoiceService> self(this);
    try {
        // A named value: GCC 12 destroys a braced temporary inside co_await twice.
        const SessionDescription remote{sdp, SdpType::Answer};
        co_await pc->setRemoteDescription(remote);
        if (!self || !pc || _peers.value(from) != pc)
            co_return;
        _makingOffer.remove(from);
        _applyHeld(from);
    } catch (...) {
        if (self && pc)
            logLine("handleAnswer error: ", errorText(std::current_exception()));
    }
}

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

void VoiceService::toggleMic() {
    _micOn = !_micOn;
    if (_localStream) {
        for (MediaTrack* track : _localStream->audioTracks())
            track->setEnabled(_micOn);
    }
    if (_ws) {
        Json mute = Json::object();
        mute["type"] = "mute";
        mute["uid"] = _myId.toStdString();
        mute["muted"] = !_micOn;
        _ws->send(mute);
    }
}

void VoiceService::toggleSpeaker() {
    _speakerOn = !_speakerOn;
    _applySound();
}

QCoro::Task<void> VoiceService::leave() {
    _left = true;
    if (_ws) {
        Json bye = Json::object();
        bye["type"] = "leave";
        bye["uid"] = _myId.toStdString();
        _ws->send(bye);
        _ws->disconnect();
        _ws.release()->deleteLater();
    }
    _retry.cancel();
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
    const QMap<QString, PeerConnection*> peers = std::exchange(_peers, {});
    // Negotiations still waiting on the media stack are overtaken too.
    for (quint64& generation : _generation)
        ++generation;
    for (PeerConnection* pc : peers)
        _release(pc);
    _makingOffer.clear();
    _held.clear();
    if (!peers.isEmpty())
        Q_EMIT peersChanged();
}
