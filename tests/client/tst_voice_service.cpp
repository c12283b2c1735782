/*
 * Drives a VoiceService through joins, room messages, switches, failures and reconnects, and
 * checks the frames it sends and the peer connections it holds. Most tests build a Visit, join a
 * room, push JSON frames from the fake server side and then read back what the fake recorded.
 * Handling is asynchronous, so a check has to follow either a polling wait or a settle round trip;
 * without one it could read the state from before the frame. The helpers for pushing and reading
 * work on socket 0, so the reconnect tests address later sockets by index.
 */
#include "services/api_client.h"
#include "services/sound_choices.h"
#include "services/voice_service.h"
#include "services/ws_client.h"
#include "support/client_fixture.h"
#include "support/fake_rtc_engine.h"
#include "support/fake_service.h"
#include "support/finish_task.h"
#include "support/memory_token_store.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Meant for frames the service itself sent, which are expected to be valid JSON; deliberately
// broken input is pushed as raw bytes and does not pass through here.
Json parse(const QByteArray& frame) {
    return Json::parse(frame.toStdString());
}

QByteArray dump(const Json& j) {
    return QByteArray::fromStdString(j.dump());
}

// Starts from an explicit array so that an empty id list still gives "users": [] and not null. The
// order of ids is kept, and the offer test relies on it.
Json participants(const QStringList& ids) {
    Json users = Json::array();
    for (const QString& id : ids)
        users.push_back(Json{{"uid", id.toStdString()}});
    return Json{{"type", "participants"}, {"users", users}};
}

// Incoming signals name their sender in "from", while the frames the service sends name the
// receiver in "to". The helpers here build the incoming form.
Json offerFrom(const QString& from, const QString& sdp = QStringLiteral("remote-offer")) {
    return Json{{"type", "signal"},
                {"from", from.toStdString()},
                {"sdp", {{"sdp", sdp.toStdString()}, {"type", "offer"}}}};
}

Json answerFrom(const QString& from, const QString& sdp = QStringLiteral("remote-answer")) {
    return Json{{"type", "signal"},
                {"from", from.toStdString()},
                {"sdp", {{"sdp", sdp.toStdString()}, {"type", "answer"}}}};
}

// sdpMid "0" and sdpMLineIndex 0 are fixed, so tests tell candidates apart by the line text alone.
Json candidateFrom(const QString& from, const QString& line) {
    return Json{
        {"type", "signal"},
        {"from", from.toStdString()},
        {"candidate", {{"candidate", line.toStdString()}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}};
}

// One voice visit against a FakeService room, with the in-memory engine.
struct Visit : ServiceFixture {
    // Not owned: the engine belongs to the service, so this pointer is good for as long as vs
    // lives.
    FakeRtcEngine* engine;
    // Declared in the derived struct, so it is destroyed before the fixture base whose api it was
    // built with.
    std::unique_ptr<VoiceService> vs;

    // The token is set before the service exists, so the voice socket can present it; the join
    // test looks for it as "Bearer tok".
    explicit Visit(SoundChoices* sound = nullptr, VoiceService::Options options = {}) {
        api.setToken(QStringLiteral("tok"));
        auto e = std::make_unique<FakeRtcEngine>();
        // The raw pointer has to be taken here, since e is empty once it has been moved into the
        // service below.
        engine = e.get();
        vs = std::make_unique<VoiceService>(api, std::move(e), sound, std::move(options));
    }

    // The join task can finish before the fake has recorded the join frame, so this also polls for
    // that frame. It expects exactly one socket, which makes it fit for the first join of a visit.
    // False means the wait ran out, hence the QVERIFY around the calls.
    bool join(const QString& uid, const QString& room = QStringLiteral("g1_voice")) {
        finish(vs->join(room, uid));
        return QTest::qWaitFor([this] { return fake.socketCount() == 1 && !frames().isEmpty(); });
    }

    // Parses the recorded text of socket 0 anew on every call, so a polling check sees fresh data.
    // Echo frames from settle are left out; otherwise each settle would add one to the counts that
    // tests compare.
    QList<Json> frames() const {
        QList<Json> out;
        // Polling may begin before the socket is there, and socket 0 must not be asked for until
        // then.
        if (fake.socketCount() == 0)
            return out;
        for (const QByteArray& f : fake.socket(0).textFrames) {
            const Json frame = parse(f);
            if (frame.value("type", "") != "test-echo")
                out.append(frame);
        }
        return out;
    }
    // Keeps sending order, so index 0 is the oldest frame of that type. A frame without a type
    // counts as "" and matches no named type.
    QList<Json> sent(const std::string& type) const {
        QList<Json> out;
        for (const Json& f : frames()) {
            if (f.value("type", "") == type)
                out.append(f);
        }
        return out;
    }
    // Signals of one kind ("sdp" or "candidate") sent so far.
    QList<Json> signalsWith(const char* key) const {
        // An offer or answer has "sdp" and a trickled candidate has "candidate", so the key
        // separates the two kinds of signal, though not offers from answers.
        QList<Json> out;
        for (const Json& f : sent("signal")) {
            if (f.contains(key))
                out.append(f);
        }
        return out;
    }

    // Returns before the service has seen the frame. Follow it with a QTRY check, settle or a
    // deliver.
    void push(const Json& frame) { fake.sendText(0, dump(frame)); }
    // Takes bytes because some test frames are not JSON at all and could not be built as a Json
    // value.
    void pushRaw(const QByteArray& frame) { fake.sendText(0, frame); }
    // Pushes a frame and waits until the service has handled everything up to it: a
    // marker frame behind it has arrived.
    void deliver(const Json& frame) {
        push(frame);
        settle();
    }
    // A round trip on the voice connection: a marker reaches the service (so every frame
    // before it was handled), then an echo sent behind whatever the service sent reaches
    // the FakeService (so those frames are recorded).
    void settle() {
        // With no voice connection there is nothing to wait for, so settle returns at once.
        WsClient* ws = vs->ws();
        if (!ws)
            return;
        // A new number for each call keeps a marker or echo from an earlier settle from ending
        // this wait early.
        const std::string id = std::to_string(++markers);
        bool seen = false;
        // The listener refers to id and seen on this stack frame, so it is tied to this one call
        // and taken off again below.
        const QMetaObject::Connection c =
            QObject::connect(ws, &WsClient::received, [&](const Json& m) {
                if (m.value("marker", "") == id)
                    seen = true;
            });
        push(Json{{"type", "test-marker"}, {"marker", id}});
        QVERIFY(QTest::qWaitFor([&] { return seen; }));
        QObject::disconnect(c);
        // Sent straight through the WsClient, behind frames the service has already queued on the
        // same connection. When it turns up as the last recorded frame, those earlier ones have
        // been recorded too.
        ws->send(Json{{"type", "test-echo"}, {"marker", id}});
        QVERIFY(QTest::qWaitFor([&] {
            const auto& frames = fake.socket(0).textFrames;
            return !frames.isEmpty() && parse(frames.last()).value("marker", "") == id;
        }));
    }
    // Incremented before use, so the first id is "1"; an id is therefore not equal to the "" that
    // stands for a missing marker.
    int markers = 0;
    // Gives null when there is no connection for the id, which tests use to check that a peer is
    // gone.
    FakePeerConnection* pc(const QString& id) const {
        return qobject_cast<FakePeerConnection*>(vs->peer(id));
    }
};

} // namespace

// Json values compared by their text, which also reads well when they differ.
#define JCOMPARE(actual, expected)                                                                 \
    QCOMPARE(QString::fromStdString(Json(actual).dump()),                                          \
             QString::fromStdString(Json(expected).dump()))

// QTest runs the private slots as tests, and a slot ending in _data supplies the rows for the slot
// of the same name. Each test builds its own objects, so none depends on the order of running.
class TestVoiceService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void joinOpensTheVoiceRoomAndSendsTheJoin() {
        Visit v;
        QVERIFY(v.join("u1"));
        const FakeService::Socket& socket = v.fake.socket(0);
        QCOMPARE(socket.path, QStringLiteral("/ws/voice/g1_voice"));
        QCOMPARE(socket.headers.value("authorization"), QByteArray("Bearer tok"));
        // The whole frame is compared, so an extra field would fail too. The name equals the uid,
        // as join was given just a room and a uid.
        JCOMPARE(v.frames().first(), (Json{{"type", "join"}, {"uid", "u1"}, {"name", "u1"}}));
        QCOMPARE(v.engine->captures, 1);
        QVERIFY(v.vs->hasLocalStream());
        // Joining does not put the user in the list by itself; the ids come from the room's
        // participants message.
        QVERIFY(v.vs->participantIds().value().isEmpty());
    }

    void participantsSetTheListAndOfferToEveryOtherOnce() {
        Visit v;
        QVERIFY(v.join("u1"));
        // Attached after the join so that the counts cover the pushed lists and nothing earlier.
        QSignalSpy changed(&v.vs->participantIds(), &ParticipantIds::changed);
        v.push(participants({"u1", "u2", "u3"}));
        QTRY_COMPARE(v.signalsWith("sdp").size(), 2);
        // The own id stays in the list but gets no offer: three users give two offers, to u2 and
        // u3, in list order.
        QCOMPARE(v.vs->participantIds().value(), QStringList({"u1", "u2", "u3"}));
        QCOMPARE(changed.count(), 1);
        const QList<Json> offers = v.signalsWith("sdp");
        JCOMPARE(offers[0]["to"], "u2");
        JCOMPARE(offers[1]["to"], "u3");
        for (const Json& o : offers) {
            // The service names the receiver and leaves its own id out of the signal.
            QVERIFY(!o.contains("from"));
            JCOMPARE(o["sdp"]["type"], "offer");
            QVERIFY(!o.contains("candidate"));
        }
        // The text sent to the peer must be the very description set locally, or the two ends
        // would negotiate different things.
        QCOMPARE(v.pc("u2")->local->sdp,
                 QString::fromStdString(offers[0]["sdp"]["sdp"].get<std::string>()));
        QCOMPARE(v.pc("u2")->tracks.size(), 1);
        // The built-in configuration: two STUN servers, on 19302 and 3478.
        const RtcConfig& config = v.pc("u2")->config;
        QCOMPARE(config.stunUrls.size(), 2);
        QVERIFY(config.stunUrls[0].startsWith("stun:") && config.stunUrls[0].endsWith(":19302"));
        QVERIFY(config.stunUrls[1].startsWith("stun:") && config.stunUrls[1].endsWith(":3478"));
        QCOMPARE(config.sdpSemantics, QStringLiteral("unified-plan"));

        // The same list again: notified, no new offer.
        v.deliver(participants({"u1", "u2", "u3"}));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(v.signalsWith("sdp").size(), 2);
        // Counts connections made so far, so it would also catch one created and thrown away
        // without an offer being sent.
        QCOMPARE(v.engine->created.size(), 2);
    }

    void aRepeatedListWhileAnOfferIsUnderWayMakesNoSecondOffer() {
        Visit v;
        QVERIFY(v.join("u1"));
        // Holding must start before the list arrives. The second list then meets a peer whose
        // offer is not finished, when no sent offer could yet show that u2 is being dealt with.
        v.engine->holdCreations();
        v.deliver(participants({"u1", "u2"}));
        v.deliver(participants({"u1", "u2"}));
        v.engine->releaseCreations();
        QTRY_COMPARE(v.signalsWith("sdp").size(), 1);
        // The wait above ends with the first offer. This round trip gives a second one the chance
        // to appear before connections are counted.
        v.settle();
        QCOMPARE(v.engine->created.size(), 1);
        QCOMPARE(v.vs->peerIds(), QStringList({"u2"}));
    }

    void malformedMessagesChangeNothing_data() {
        QTest::addColumn<QByteArray>("frame");
        // One good element and one bad: the whole list is refused, so u2 is not taken from it.
        QTest::newRow("element without uid")
            << QByteArray(R"({"type":"participants","users":[{"uid":"u2"},{"name":"x"}]})");
        QTest::newRow("uid not a string")
            << QByteArray(R"({"type":"participants","users":[{"uid":7}]})");
        QTest::newRow("users not a list") << QByteArray(R"({"type":"participants","users":"u2"})");
        QTest::newRow("sdp not an object")
            << QByteArray(R"({"type":"signal","from":"u2","sdp":"offer"})");
        QTest::newRow("candidate not an object")
            << QByteArray(R"({"type":"signal","from":"u2","candidate":5})");
        // Of the description types, just "offer" and "answer" are acted on; "pranswer" is dropped
        // even though the rest of the frame is well formed.
        QTest::newRow("sdp of another type")
            << QByteArray(R"({"type":"signal","from":"u2","sdp":{"sdp":"x","type":"pranswer"}})");
        QTest::newRow("signal with neither") << QByteArray(R"({"type":"signal","from":"u2"})");
        // The test joins as u1, so this offer bears the user's own id and must not create a
        // connection to oneself.
        QTest::newRow("from self")
            << QByteArray(R"({"type":"signal","from":"u1","sdp":{"sdp":"x","type":"offer"}})");
        // An answer needs a connection that made an offer. None exists for u9, and the answer must
        // not create one.
        QTest::newRow("answer from a stranger")
            << QByteArray(R"({"type":"signal","from":"u9","sdp":{"sdp":"x","type":"answer"}})");
        QTest::newRow("other clients' mute")
            << QByteArray(R"({"type":"mute","uid":"u2","muted":true})");
        QTest::newRow("no type") << QByteArray(R"({"users":[{"uid":"u2"}]})");
        QTest::newRow("not json") << QByteArray("{{");
    }
    // Each row's frame is sandwiched between a known state and a valid offer. If the bad frame did
    // nothing, the list is still u1, the one peer is u3 and the one description sent is the answer
    // to u3.
    void malformedMessagesChangeNothing() {
        QFETCH(QByteArray, frame);
        Visit v;
        QVERIFY(v.join("u1"));
        v.deliver(participants({"u1"}));
        // Attached after the first list, whose own notification would otherwise be counted.
        QSignalSpy changed(&v.vs->participantIds(), &ParticipantIds::changed);
        // No wait is needed here: the deliver that follows waits for this frame as well, because
        // frames arrive in order.
        v.pushRaw(frame);
        // Later messages are still handled.
        v.deliver(offerFrom("u3"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(v.vs->participantIds().value(), QStringList({"u1"}));
        QCOMPARE(v.vs->peerIds(), QStringList({"u3"}));
        QCOMPARE(v.signalsWith("sdp").size(), 1);
    }

    // A missing "users" and a null one both mean an empty room, unlike a value of the wrong type
    // such as a string, which is ignored. The list is filled again in between so that the null
    // case has something to empty.
    void participantsWithoutUsersEmptiesTheList() {
        Visit v;
        QVERIFY(v.join("u1"));
        v.deliver(participants({"u1", "u2"}));
        v.deliver(Json{{"type", "participants"}});
        QVERIFY(v.vs->participantIds().value().isEmpty());
        v.deliver(participants({"u1", "u2"}));
        v.deliver(Json{{"type", "participants"}, {"users", nullptr}});
        QVERIFY(v.vs->participantIds().value().isEmpty());
    }

    void anOfferIsAnsweredAndReplacesAndClosesTheOldConnection() {
        Visit v;
        QVERIFY(v.join("u1"));
        v.deliver(offerFrom("u2", "first"));
        // A QPointer, because the service may delete the connection once it is replaced. Null or
        // closed both count as released in the checks below.
        QPointer<FakePeerConnection> first = v.pc("u2");
        QVERIFY(first);
        QCOMPARE(first->remote->sdp, QStringLiteral("first"));
        QCOMPARE(first->remote->type, SdpType::Offer);
        QList<Json> answers = v.signalsWith("sdp");
        QCOMPARE(answers.size(), 1);
        // Comparing the complete frame checks the receiver, the answer type and that the text is
        // the connection's local description.
        JCOMPARE(answers[0],
                 (Json{{"type", "signal"},
                       {"to", "u2"},
                       {"sdp", {{"sdp", first->local->sdp.toStdString()}, {"type", "answer"}}}}));

        v.deliver(offerFrom("u2", "second"));
        FakePeerConnection* second = v.pc("u2");
        // A second offer from the same peer must give a new object and not renegotiate on the old
        // one.
        QVERIFY(second && second != first);
        QCOMPARE(second->remote->sdp, QStringLiteral("second"));
        QVERIFY(!first || first->closed);
        QCOMPARE(v.signalsWith("sdp").size(), 2);
    }

    void simultaneousOffersEndWithOneConnection_data() {
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("polite");
        // When both sides offer at once, comparing ids settles it without further messages: the
        // smaller id keeps its offer and the greater one gives way. Both ends apply the same rule,
        // so they reach opposite roles.
        QTest::newRow("smaller id keeps its offer") << "u1"
                                                    << "u2" << false;
        QTest::newRow("greater id answers") << "u3"
                                            << "u2" << true;
        // Code units, not locale order: "Z" (0x5A) is smaller than "a" (0x61).
        QTest::newRow("code unit order") << "a"
                                         << "Z" << true;
    }
    void simultaneousOffersEndWithOneConnection() {
        QFETCH(QString, me);
        QFETCH(QString, peer);
        QFETCH(bool, polite);
        Visit v;
        QVERIFY(v.join(me));
        // The list makes the service send its own offer first, so the peer's offer below crosses
        // it.
        v.deliver(participants({me, peer}));
        QPointer<FakePeerConnection> own = v.pc(peer);
        QVERIFY(own && own->local && own->local->type == SdpType::Offer);
        QCOMPARE(v.signalsWith("sdp").size(), 1);

        v.deliver(offerFrom(peer, "their-offer"));
        if (polite) {
            // Own offer withdrawn and closed; their offer answered.
            QVERIFY(!own || own->closed);
            FakePeerConnection* now = v.pc(peer);
            QVERIFY(now && now != own);
            QCOMPARE(now->remote->sdp, QStringLiteral("their-offer"));
            // Two descriptions in all: the own offer that had already gone out, then the answer.
            QCOMPARE(v.signalsWith("sdp").size(), 2);
            JCOMPARE(v.signalsWith("sdp").last()["sdp"]["type"], "answer");
        } else {
            // Their offer ignored; our offer stays and takes their answer.
            QCOMPARE(v.pc(peer), own.data());
            // No remote description may be set from the ignored offer, since the connection is
            // still waiting for the answer to its own.
            QVERIFY(!own->closed && !own->remote);
            QCOMPARE(v.signalsWith("sdp").size(), 1);
            v.deliver(answerFrom(peer, "their-answer"));
            QCOMPARE(own->remote->sdp, QStringLiteral("their-answer"));
        }
        QCOMPARE(v.vs->peerIds(), QStringList({peer}));
    }

    void politeSideWithdrawsAnOfferStillBeingCreated() {
        Visit v;
        QVERIFY(v.join("u3"));
        // With creation held, the own offer to u2 exists as a connection but has not been sent
        // when the peer's offer comes in. As u3 is greater than u2, this side has to give way.
        v.engine->holdCreations();
        v.deliver(participants({"u2", "u3"}));
        v.deliver(offerFrom("u2", "their-offer"));
        // The withdrawn offer is allowed to finish now, and it must still not be sent. The single
        // description that goes out is the answer.
        v.engine->releaseCreations();
        QTRY_COMPARE(v.signalsWith("sdp").size(), 1);
        v.settle();
        JCOMPARE(v.signalsWith("sdp").first()["sdp"]["type"], "answer");
        QCOMPARE(v.pc("u2")->remote->sdp, QStringLiteral("their-offer"));
        // Two connections were made: the abandoned one for the own offer and the one that
        // answered.
        QCOMPARE(v.engine->created.size(), 2);
        QVERIFY(v.engine->created.first().isNull() || v.engine->created.first()->closed);
    }

    void earlyCandidatesAreHeldUntilTheRemoteDescription() {
        Visit v;
        QVERIFY(v.join("u1"));
        // Before any connection exists.
        v.deliver(candidateFrom("u2", "cand-a"));
        v.deliver(candidateFrom("u2", "cand-b"));
        // Setting the remote description releases what was held, in arrival order: cand-a first,
        // then cand-b.
        v.deliver(offerFrom("u2"));
        QCOMPARE(v.pc("u2")->candidates.size(), 2);
        QCOMPARE(*v.pc("u2")->candidates[0].candidate, QStringLiteral("cand-a"));
        QCOMPARE(*v.pc("u2")->candidates[1].sdpMid, QStringLiteral("0"));
        QCOMPARE(*v.pc("u2")->candidates[1].sdpMLineIndex, 0);
        // After the remote description: applied at once.
        v.deliver(candidateFrom("u2", "cand-c"));
        QCOMPARE(v.pc("u2")->candidates.size(), 3);

        // Our own offer: candidates before the answer wait for it.
        v.deliver(participants({"u1", "u2", "u3"}));
        v.deliver(candidateFrom("u3", "early"));
        QVERIFY(v.pc("u3")->candidates.isEmpty());
        v.deliver(answerFrom("u3"));
        QCOMPARE(v.pc("u3")->candidates.size(), 1);
    }

    void heldCandidatesAreBoundedAndDroppedWhenThePeerLeaves() {
        VoiceService::Options options;
        // Set low so that ten candidates overflow it.
        options.heldCandidatesPerPeer = 4;
        Visit v(nullptr, options);
        QVERIFY(v.join("u1"));
        // Pushed without waiting in between; the one settle afterwards covers all ten. Ten arrive
        // and four are applied; the test does not fix which four.
        for (int i = 0; i < 10; ++i)
            v.push(candidateFrom("u2", QStringLiteral("c%1").arg(i)));
        v.settle();
        v.deliver(offerFrom("u2"));
        QCOMPARE(v.pc("u2")->candidates.size(), 4);

        // u3 has no connection yet, so the candidate is held. When u3 leaves it must go, or a
        // later visit by u3 would receive a candidate from the earlier one.
        v.deliver(candidateFrom("u3", "stale"));
        v.deliver(Json{{"type", "user_left"}, {"uid", "u3"}});
        v.deliver(offerFrom("u3"));
        QVERIFY(v.pc("u3")->candidates.isEmpty());
    }

    void localCandidatesGoToTheirPeer() {
        Visit v;
        QVERIFY(v.join("u1"));
        v.deliver(participants({"u1", "u2"}));
        v.pc("u2")->emitCandidate({QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 5000 typ host"),
                                   QStringLiteral("audio0"), 0});
        // A candidate with no fields set is still passed on, and its absent values go out as
        // explicit nulls instead of being left out.
        v.pc("u2")->emitCandidate({std::nullopt, std::nullopt, std::nullopt});
        QTRY_COMPARE(v.signalsWith("candidate").size(), 2);
        const QList<Json> sent = v.signalsWith("candidate");
        JCOMPARE(sent[0], (Json{{"type", "signal"},
                                {"to", "u2"},
                                {"candidate",
                                 {{"candidate", "candidate:1 1 UDP 1 127.0.0.1 5000 typ host"},
                                  {"sdpMid", "audio0"},
                                  {"sdpMLineIndex", 0}}}}));
        JCOMPARE(sent[1]["candidate"],
                 (Json{{"candidate", nullptr}, {"sdpMid", nullptr}, {"sdpMLineIndex", nullptr}}));
        QVERIFY(!sent[0].contains("sdp"));
    }

    void userLeftClosesOnlyThatConnection() {
        Visit v;
        QVERIFY(v.join("u1"));
        v.deliver(participants({"u1", "u2", "u3"}));
        QPointer<FakePeerConnection> u2 = v.pc("u2");
        v.deliver(Json{{"type", "user_left"}, {"uid", "u2"}});
        QVERIFY(!u2 || u2->closed);
        QCOMPARE(v.vs->peerIds(), QStringList({"u3"}));
        // user_left ends the connection but leaves the list of ids alone; it is a participants
        // message that replaces the list.
        QCOMPARE(v.vs->participantIds().value(), QStringList({"u1", "u2", "u3"}));
        QVERIFY(!v.pc("u3")->closed);
    }

    void brokenIceClosesTheCurrentConnectionOnly_data() {
        QTest::addColumn<IceConnectionState>("state");
        QTest::addColumn<bool>("removed");
        QTest::newRow("failed") << IceConnectionState::Failed << true;
        QTest::newRow("disconnected") << IceConnectionState::Disconnected << true;
        QTest::newRow("checking") << IceConnectionState::Checking << false;
        QTest::newRow("connected") << IceConnectionState::Connected << false;
    }
    void brokenIceClosesTheCurrentConnectionOnly() {
        QFETCH(IceConnectionState, state);
        QFETCH(bool, removed);
        Visit v;
        QVERIFY(v.join("u1"));
        // Two offers in a row give both a replaced connection and a current one, so a late state
        // change on the first can be tried against the second.
        v.deliver(offerFrom("u2"));
        QPointer<FakePeerConnection> old = v.pc("u2");
        v.deliver(offerFrom("u2"));
        QPointer<FakePeerConnection> current = v.pc("u2");
        // A replaced connection's state does not touch its successor.
        if (old)
            old->setIceState(state);
        QCOMPARE(v.pc("u2"), current.data());
        current->setIceState(state);
        QCOMPARE(v.pc("u2") == nullptr, removed);
        QCOMPARE(current.isNull() || current->closed, removed);
        // The two signals are the answers to the two offers above. Losing ICE closes the
        // connection and waits for the other side or the room to start again.
        QCOMPARE(v.sent("signal").size(), 2); // no new offer on that account
    }

    void toggleMicMutesTheTrackAndAnnouncesIt() {
        Visit v;
        QVERIFY(v.join("u1"));
        // The track belongs to the captured stream, so it can be looked up only after the join.
        FakeTrack& track = v.engine->stream->track;
        v.vs->toggleMic();
        QVERIFY(!v.vs->micOn() && !track.isEnabled);
        v.vs->toggleMic();
        QVERIFY(v.vs->micOn() && track.isEnabled);
        QTRY_COMPARE(v.sent("mute").size(), 2);
        // "muted" is the opposite of micOn: switching the microphone off sends true, switching it
        // on again sends false.
        JCOMPARE(v.sent("mute")[0], (Json{{"type", "mute"}, {"uid", "u1"}, {"muted", true}}));
        JCOMPARE(v.sent("mute")[1], (Json{{"type", "mute"}, {"uid", "u1"}, {"muted", false}}));
    }

    void switchesBeforeJoiningApplyToTheNewCapture() {
        Visit v;
        v.vs->toggleMic();
        v.vs->toggleSpeaker();
        QVERIFY(!v.vs->micOn() && !v.vs->speakerOn());
        QCOMPARE(v.fake.socketCount(), 0); // nothing sent without a connection
        // The speaker switch reaches the engine at once, even with no call. The microphone switch
        // has no track to act on yet and is applied when the join captures one.
        QVERIFY(!v.engine->sound.speakerOn);
        QVERIFY(v.join("u1"));
        QVERIFY(!v.engine->stream->track.isEnabled);
        // Joining with the microphone off disables the track but announces nothing; a mute frame
        // comes from toggling while connected.
        QVERIFY(v.sent("mute").isEmpty());
    }

    void toggleSpeakerMutesReceivedAudioAndSendsNothing() {
        Visit v;
        QVERIFY(v.join("u1"));
        v.vs->toggleSpeaker();
        QVERIFY(!v.vs->speakerOn() && !v.engine->sound.speakerOn);
        QVERIFY(v.vs->micOn());
        v.vs->toggleSpeaker();
        QVERIFY(v.vs->speakerOn() && v.engine->sound.speakerOn);
        // A mute frame sent after it arrives behind anything the speaker switch sent.
        v.vs->toggleMic();
        QTRY_COMPARE(v.sent("mute").size(), 1);
        // The two frames are the join and the mute, which leaves none for the two speaker
        // switches.
        QCOMPARE(v.frames().size(), 2);
    }

    void leaveSaysGoodbyeOnceAndReleasesEverything() {
        Visit v;
        QVERIFY(v.join("u1"));
        v.deliver(participants({"u1", "u2", "u3"}));
        QList<QPointer<FakePeerConnection>> pcs = {v.pc("u2"), v.pc("u3")};
        QSignalSpy changed(&v.vs->participantIds(), &ParticipantIds::changed);
        finish(v.vs->leave());
        // The fake must see the goodbye before the close, so once the socket is closed the leave
        // frame can be counted without another wait.
        QTRY_VERIFY(!v.fake.socket(0).open);
        QCOMPARE(v.sent("leave").size(), 1);
        JCOMPARE(v.sent("leave").first(), (Json{{"type", "leave"}, {"uid", "u1"}}));
        for (const auto& pc : pcs)
            QVERIFY(!pc || pc->closed);
        QVERIFY(v.vs->peerIds().isEmpty());
        QVERIFY(!v.vs->hasLocalStream());
        QVERIFY(v.vs->participantIds().value().isEmpty());
        // The list is emptied in one notification, however many participants it held.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(v.engine->stoppedTracks, 1);

        finish(v.vs->leave());
        QCOMPARE(v.sent("leave").size(), 1);
        QVERIFY(v.vs->participantIds().value().isEmpty());
        // A second leave sends no goodbye, as there is no connection, but it does notify again
        // even though the list was already empty.
        QCOMPARE(changed.count(), 2);
    }

    void failedCaptureJoinsNothing() {
        Visit v;
        v.engine->captureError = QStringLiteral("NotFoundError: no microphone");
        // Has to be registered before the join logs it. QTest also fails the test if the message
        // does not appear, so this line checks the log as well.
        QTest::ignoreMessage(QtWarningMsg, "initAudio: NotFoundError: no microphone");
        // A failed capture ends the join without an exception and before any socket is opened,
        // whereas an unreachable service makes the join throw, as the next test shows.
        finish(v.vs->join("g1_voice", "u1"));
        QCOMPARE(v.fake.socketCount(), 0);
        QVERIFY(v.vs->participantIds().value().isEmpty());
        QVERIFY(!v.vs->ws());
        finish(v.vs->leave());
        QCOMPARE(v.fake.socketCount(), 0);
    }

    // Built by hand because Visit is tied to the running fake, and this test needs an address
    // where connecting fails.
    void unreachableServiceFailsTheJoinAndKeepsTheMicrophoneUntilLeave() {
        MemoryTokenStore store{QStringLiteral("tok")};
        ApiClient api{QStringLiteral("http://127.0.0.1:1"), &store};
        auto engine = std::make_unique<FakeRtcEngine>();
        FakeRtcEngine* e = engine.get();
        VoiceService vs(api, std::move(engine));
        QVERIFY_THROWS_EXCEPTION(ApiFailure, finish(vs.join("g1_voice", "u1")));
        // The microphone is captured before the connection is tried, so it is still held when the
        // join throws. It takes a leave to stop the track.
        QVERIFY(vs.hasLocalStream());
        QCOMPARE(e->stoppedTracks, 0);
        finish(vs.leave());
        QVERIFY(!vs.hasLocalStream());
        QCOMPARE(e->stoppedTracks, 1);
    }

    void rejectedDescriptionsAreLoggedAndLeaveOthersAlone_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("log");
        QTest::newRow("offer") << "offer"
                               << "connect error: no offer";
        QTest::newRow("answer") << "answer"
                                << "handleOffer error: no answer";
        QTest::newRow("remote answer") << "remote"
                                       << "handleAnswer error: bad answer";
    }
    // One step fails on the connection to u2, and the log must name that step. Where u3 takes
    // part, it must still get its offer or answer.
    void rejectedDescriptionsAreLoggedAndLeaveOthersAlone() {
        QFETCH(QString, failure);
        QFETCH(QString, log);
        Visit v;
        QVERIFY(v.join("u1"));
        // Every connection the engine creates from now on fails that step.
        QObject::connect(v.vs.get(), &VoiceService::peersChanged, [&] {
            for (const auto& pc : v.engine->created) {
                // Picks out the connection with serial 1, which is u2's, so the one made later for
                // u3 works normally.
                if (!pc || pc->serial != 1)
                    continue;
                if (failure == "offer")
                    pc->failOffer = "no offer";
                else if (failure == "answer")
                    pc->failAnswer = "no answer";
            }
        });
        QTest::ignoreMessage(QtWarningMsg, log.toUtf8().constData());
        if (failure == "offer") {
            v.deliver(participants({"u1", "u2", "u3"}));
            QCOMPARE(v.signalsWith("sdp").size(), 1); // u3 still gets its offer
            JCOMPARE(v.signalsWith("sdp").first()["to"], "u3");
            QVERIFY(v.pc("u2")); // the entry made stays
        } else if (failure == "answer") {
            v.deliver(offerFrom("u2"));
            v.deliver(offerFrom("u3"));
            QCOMPARE(v.signalsWith("sdp").size(), 1);
            JCOMPARE(v.signalsWith("sdp").first()["to"], "u3");
        } else {
            v.deliver(participants({"u1", "u2"}));
            // Set by hand once the offer is out, as the step that fails here is taking the answer.
            v.pc("u2")->failRemote = "bad answer";
            v.deliver(answerFrom("u2"));
            QVERIFY(!v.pc("u2")->remote);
        }
    }

    void soundChoicesReachTheEngine() {
        QTemporaryDir dir;
        // Declared before the Visit so that it outlives the service using it. The values set below
        // exist before the service does, which shows that they are picked up at construction.
        SoundChoices sound(dir.filePath("sound.ini"));
        sound.setInputDeviceId("mic-2");
        sound.setOutputDeviceId("out-3");
        sound.setMicVolume(0.5);
        Visit v(&sound);
        QCOMPARE(v.engine->sound.inputDeviceId, QStringLiteral("mic-2"));
        QCOMPARE(v.engine->sound.outputDeviceId, QStringLiteral("out-3"));
        QCOMPARE(v.engine->sound.micVolume, 0.5);
        // Not set above, so this is the default.
        QCOMPARE(v.engine->sound.speakerVolume, 1.0);
        QVERIFY(v.join("u1"));
        // During the call: at once.
        sound.setSpeakerVolume(0.25);
        QCOMPARE(v.engine->sound.speakerVolume, 0.25);
        v.vs->toggleSpeaker();
        sound.setMicVolume(0.75);
        QVERIFY(!v.engine->sound.speakerOn); // the speaker switch survives a volume change
        sound.setOutputDeviceId("out-4");
        sound.setInputDeviceId("mic-5");
        QCOMPARE(v.engine->sound.outputDeviceId, QStringLiteral("out-4"));
        QCOMPARE(v.engine->sound.inputDeviceId, QStringLiteral("mic-5"));
    }

    void soundChoicesPersistAndClamp() {
        QTemporaryDir dir;
        const QString file = dir.filePath("sound.ini");
        {
            SoundChoices sound(file);
            QCOMPARE(sound.micVolume(), 1.0);
            QCOMPARE(sound.speakerVolume(), 1.0);
            QVERIFY(sound.inputDeviceId().isEmpty() && sound.outputDeviceId().isEmpty());
            QSignalSpy changed(&sound, &SoundChoices::changed);
            sound.setInputDeviceId("in");
            sound.setOutputDeviceId("out");
            sound.setMicVolume(3.0); // clamped to the 1.0 it has: no change
            sound.setSpeakerVolume(-1.0);
            sound.setSpeakerVolume(0.0); // no change: no signal
            // Input and output device make two changes, and the speaker going from 1.0 to the
            // clamped 0.0 makes the third. The microphone at 3.0 clamps to the 1.0 it had, and the
            // second 0.0 is a repeat.
            QCOMPARE(changed.count(), 3);
            QCOMPARE(sound.micVolume(), 1.0);
            QCOMPARE(sound.speakerVolume(), 0.0);
            sound.setMicVolume(0.4);
        }
        // The first object is gone by now, so these values can come only from the file.
        SoundChoices again(file);
        QCOMPARE(again.inputDeviceId(), QStringLiteral("in"));
        QCOMPARE(again.outputDeviceId(), QStringLiteral("out"));
        QCOMPARE(again.micVolume(), 0.4);
        QCOMPARE(again.speakerVolume(), 0.0);
        QSettings raw(file, QSettings::IniFormat);
        QCOMPARE(raw.value("sound/inputDevice").toString(), QStringLiteral("in"));
        // Text that is not a number must fall back to the default of 1.0, not to the stored 0.4 or
        // to zero.
        raw.setValue("sound/micVolume", "loud");
        // Writes the change to disk before the next SoundChoices reads the file.
        raw.sync();
        QCOMPARE(SoundChoices(file).micVolume(), 1.0);
    }

    void droppedConnectionRejoinsAndRebuildsPeers() {
        VoiceService::Options options;
        // Short retry waits, so that several attempts fit into the test's time.
        options.retry = {20, 80};
        Visit v(nullptr, options);
        QVERIFY(v.join("u1"));
        v.deliver(participants({"u1", "u2"}));
        QTRY_VERIFY(v.pc("u2"));
        const QPointer<FakePeerConnection> old = v.pc("u2");
        QSignalSpy link(v.vs.get(), &VoiceService::connectionChanged);

        // Refusing must be on before the socket is closed, or the first retry could succeed and
        // the time without a link could not be observed.
        v.fake.setRefusingSockets(true);
        v.fake.closeSocket(0, 1001);
        QTRY_COMPARE(link.size(), 1);
        QCOMPARE(link.at(0).at(0).toBool(), false);
        QVERIFY(v.vs->peerIds().isEmpty());
        QVERIFY(!old || old->closed);
        // At least two refusals show that a failed attempt is followed by another.
        QTRY_VERIFY(v.fake.refusedSockets() >= 2);
        QVERIFY(v.vs->hasLocalStream()); // the microphone stays captured meanwhile

        v.fake.setRefusingSockets(false);
        QTRY_COMPARE(link.size(), 2);
        QCOMPARE(link.at(1).at(0).toBool(), true);
        // Refused attempts are not counted as sockets, so the new connection is the second, with
        // index 1.
        QCOMPARE(v.fake.socketCount(), 2);
        // The link is up once the socket opens; the join may still be on its way.
        QTRY_VERIFY(!v.fake.socket(1).textFrames.isEmpty());
        JCOMPARE(parse(v.fake.socket(1).textFrames.first()),
                 (Json{{"type", "join"}, {"uid", "u1"}, {"name", "u1"}}));
        QCOMPARE(v.fake.socket(1).path, "/ws/voice/g1_voice");
        // The room lists u2 again: a fresh connection and offer on the new link.
        v.fake.sendText(1, dump(participants({"u1", "u2"})));
        QTRY_VERIFY(v.pc("u2") && v.pc("u2") != old);
        // Matches the raw text, which works because the frame is written without spaces around the
        // colon.
        QTRY_VERIFY(v.fake.socket(1).textFrames.last().contains(R"("type":"offer")"));

        // After leave nothing comes back.
        finish(v.vs->leave());
        QTest::qWait(200); // several retry waits
        // A retry still pending after leave would have opened a third socket by now.
        QCOMPARE(v.fake.socketCount(), 2);
    }

    void reconnectOutlastsAServiceThatClosesEachAttempt() {
        // The service takes each new connection and closes it at once, a few times over:
        // every such attempt counts as lost and the next one follows.
        VoiceService::Options options;
        options.retry = {20, 80};
        Visit v(nullptr, options);
        QVERIFY(v.join("u1"));
        QSignalSpy link(v.vs.get(), &VoiceService::connectionChanged);
        int closedAtOnce = 0;
        // Connected after the join, so socket 0 is spared. Sockets 1, 2 and 3 are closed as they
        // arrive, and socket 4 is the first left open.
        QObject::connect(&v.fake, &FakeService::socketConnected, &v.fake, [&](int index) {
            if (closedAtOnce < 3) {
                ++closedAtOnce;
                // A different close code from the 1001 used for the first drop; the service is
                // expected to retry after it all the same.
                v.fake.closeSocket(index, 4401);
            }
        });
        v.fake.closeSocket(0, 1001);
        // Not an exact count, as attempts that open briefly may report the link up and down again.
        // The first and last reports are what matter.
        QTRY_VERIFY(link.size() >= 1);
        QCOMPARE(link.first().at(0).toBool(), false);
        QVERIFY(v.vs->reconnecting());
        // One original socket, three closed at once and one that stays make five. The longer limit
        // leaves room for the waits between attempts.
        QTRY_COMPARE_WITH_TIMEOUT(v.fake.socketCount(), 5, 5000);
        QTRY_VERIFY(v.fake.socket(4).open && !v.fake.socket(4).textFrames.isEmpty());
        // The join has to be sent again on the surviving socket, since the room knows the user
        // only through that frame.
        JCOMPARE(parse(v.fake.socket(4).textFrames.first()),
                 (Json{{"type", "join"}, {"uid", "u1"}, {"name", "u1"}}));
        QTRY_VERIFY(!v.vs->reconnecting());
        QCOMPARE(link.last().at(0).toBool(), true);
        QCOMPARE(closedAtOnce, 3);
    }
};

// Supplies main with an application object, whose event loop the sockets and waits depend on. The
// moc include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestVoiceService)
#include "tst_voice_service.moc"
