// Chat rooms and voice rooms over real WebSockets: admission (token, room, join message),
// fan-out of message events, and the voice signalling relay.

#include "support/raw_http.h"
#include "support/server_harness.h"

#include <QTest>
#include <algorithm>
#include <map>
#include <set>

using namespace harness;

namespace {

// Close codes the tests expect from the server: 4400 for a first frame that is no usable join,
// 4401 for a missing or unknown token and for a session that was signed out, 4403 for a room the
// account may not enter or a join in another user's name. WebSocket leaves 4000 to 4999 to
// applications.
constexpr int kBadJoin = 4400;
constexpr int kUnauthorized = 4401;
constexpr int kForbidden = 4403;

} // namespace

// All slots share one server process and the four accounts made in initTestCase, and Qt Test runs
// them in declaration order. A slot therefore has to leave the accounts' own tokens valid for the
// slots after it. Where exact history matters, a slot makes a group of its own, because messages
// and probes posted to _group stay there.
class TestRealtime : public QObject {
    Q_OBJECT

private:
    // Declared before _http, which is built from it: members are destroyed in reverse order, so
    // the client goes before the server does.
    ServerProcess _server;
    std::unique_ptr<Http> _http;
    Account _ann, _bob, _cat, _dan;
    QString _group; // Ann, Bob and Cat; Dan is outside

    // Opens a socket with the account's token and sends the join for the same account. A null
    // result means the open failed. A non-null one does not mean the server has taken the join
    // yet, so callers wait for that separately: inRoom() for chats, the first "participants" event
    // for voice.
    std::unique_ptr<WsPeer> joined(const QString& path, const Account& who) {
        auto peer = std::make_unique<WsPeer>();
        if (!peer->open(_server.wsUrl(path), who.token))
            return nullptr;
        peer->join(who.id);
        return peer;
    }

    // The voice room of a group is addressed by the group id with "_voice" appended. The server
    // answers a voice join with the participant list, so no probing is needed here.
    std::unique_ptr<WsPeer> voice(const Account& who) {
        auto peer = joined("/ws/voice/" + _group + "_voice", who);
        return peer;
    }

    // Posts over REST and returns the id the server gave the message, which the tests then look
    // for in the events. The status is not checked here.
    QString post(const QString& chatId, const QString& type, const QString& text,
                 const Account& author) {
        const Reply r = _http->post("/api/messages",
                                    {{"chat_id", chatId.toStdString()},
                                     {"chat_type", type.toStdString()},
                                     {"sender_name", "user"},
                                     {"text", text.toStdString()}},
                                    author.token);
        return str(r.json["message"]["id"]);
    }

    // The server says nothing on a chat join, so probe messages show when every peer is in.
    bool inRoom(const QString& chatId, const QString& type, const Account& author,
                const QList<WsPeer*>& peers) {
        // A peer whose join is handled after a probe went out misses that probe, so each attempt
        // posts a new one. With 200 ms per attempt, 50 attempts give the joins about ten seconds.
        for (int attempt = 0; attempt < 50; ++attempt) {
            const QString probe = post(chatId, type, QStringLiteral("probe"), author);
            const bool all = waitUntil(
                [&] {
                    // Compares the newest frame alone, because peers may have collected different
                    // numbers of probes. If one was in from the start and another from the third
                    // attempt, they hold three frames and one, yet both end with the third probe's
                    // id.
                    for (WsPeer* peer : peers) {
                        if (peer->frames.empty() ||
                            str(peer->frames.back()["message"]["id"]) != probe)
                            return false;
                    }
                    return true;
                },
                200);
            if (all) {
                // Removes the probes from the peers so that the first event a test reads is its
                // own. They remain in the chat's stored history, which
                // burstsKeepOrderAndEveryEvent has to allow for.
                for (WsPeer* peer : peers)
                    peer->frames.clear();
                return true;
            }
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_server.start());
        _http = std::make_unique<Http>(_server);
        _ann = registerAccount(*_http, QStringLiteral("Анна"));
        _bob = registerAccount(*_http, QStringLiteral("Борис"));
        _cat = registerAccount(*_http, QStringLiteral("Катя"));
        _dan = registerAccount(*_http, QStringLiteral("Даня"));
        // Ann creates the group with her token and names Bob and Cat as members. Dan is left out
        // so that the refusal rows have a registered account with a good token and no access.
        _group = createGroup(*_http, _ann, {_bob.id, _cat.id});
        QVERIFY(!_group.isEmpty());
    }

    void admissionRefusals_data() {
        // The paths are templates, since the rows name accounts and groups symbolically. The test
        // body puts the real ids in.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("who"); // whose token is on the handshake
        // "" sends no join, "-" sends garbage, "deep" a join with a deeply nested key first
        QTest::addColumn<QString>("joinUid");
        QTest::addColumn<int>("closeCode");
        QTest::newRow("no token") << "chat:group"
                                  << "none"
                                  << "ann" << kUnauthorized;
        QTest::newRow("unknown token") << "chat:group"
                                       << "forged"
                                       << "ann" << kUnauthorized;
        QTest::newRow("group of others") << "chat:group"
                                         << "dan"
                                         << "dan" << kForbidden;
        QTest::newRow("private chat of others") << "chat:ann_bob"
                                                << "cat"
                                                << "cat" << kForbidden;
        QTest::newRow("voice of others") << "voice:group_voice"
                                         << "dan"
                                         << "dan" << kForbidden;
        // Ann is a member and may open this group's chat, but its id without "_voice" does not
        // name a voice room, so even she is refused.
        QTest::newRow("text channel as voice") << "voice:group"
                                               << "ann"
                                               << "ann" << kForbidden;
        // Bob's token and membership are both good. The uid in the join must also match the
        // token's account, and a mismatch counts as forbidden (4403), not as a malformed join
        // (4400).
        QTest::newRow("join names another user") << "chat:group"
                                                 << "bob"
                                                 << "ann" << kForbidden;
        QTest::newRow("first frame not a join") << "chat:group"
                                                << "bob"
                                                << "-" << kBadJoin;
        QTest::newRow("join nested too deep") << "voice:group_voice"
                                              << "ann"
                                              << "deep" << kBadJoin;
    }
    void admissionRefusals() {
        QFETCH(QString, path);
        QFETCH(QString, who);
        QFETCH(QString, joinUid);
        QFETCH(int, closeCode);
        // "none" and "forged" have no entry here, so value() returns a default Account for them.
        // "forged" gets its token below.
        const QHash<QString, Account> people{
            {"ann", _ann}, {"bob", _bob}, {"cat", _cat}, {"dan", _dan}};
        // Turns a template into a path: "voice:group_voice" becomes "/ws/voice/" plus the group's
        // id plus "_voice". "chat:ann_bob" gets the private chat id that both accounts share.
        path.replace(QLatin1String("ann_bob"), privateChatId(_ann.id, _bob.id));
        path.replace(QLatin1String("group"), _group);
        path = "/ws/" + path.replace(QLatin1Char(':'), QLatin1Char('/'));
        QByteArray token = people.value(who).token;
        // A token that is present but that no login handed out, to tell an unknown token from a
        // missing one.
        if (who == QLatin1String("forged"))
            token = QByteArray(64, 'a');

        WsPeer peer;
        // The first frame is sent only if the open succeeded. The checks below apply either way,
        // so each row must end with its close code, whether the refusal came before or after that
        // frame. In the "deep" frame, 60,000 open brackets come before the type, so the server
        // meets the nesting before it can tell that this is a join.
        if (peer.open(_server.wsUrl(path), token)) {
            if (joinUid == QLatin1String("-"))
                peer.send({{"type", "hello"}});
            else if (joinUid == QLatin1String("deep"))
                peer.sendRaw("{\"x\":" + QString(60000, '[') + QString(60000, ']') +
                             ",\"type\":\"join\",\"uid\":\"" + _ann.id + "\"}");
            else
                peer.join(people.value(joinUid).id);
        }
        // The test does not close the socket itself, so the closing has to come from the server.
        QVERIFY(peer.waitClosed());
        QCOMPARE(peer.closeCode, closeCode);
        QVERIFY(!peer.closeReason.isEmpty());
        // Matters for the voice rows: someone who is refused must not have learned who is in the
        // room.
        QCOMPARE(peer.count("participants"), 0);
    }

    void unknownRealtimePathIsRefused() {
        WsPeer peer;
        // The token and the group are good, so "video" is the one thing wrong with the path. Here
        // the open itself must fail; there is no close code to look at.
        QVERIFY(!peer.open(_server.wsUrl(QStringLiteral("/ws/video/") + _group), _ann.token));
    }

    void chatEventsReachEveryConnection() {
        const QString chat = privateChatId(_ann.id, _bob.id);
        // Ann connects twice to show that events go to each connection and not once per account.
        // Cat listens in the group as a control: nothing from the private chat may reach her
        // there.
        auto annFirst = joined("/ws/chat/" + chat, _ann);
        auto annSecond = joined("/ws/chat/" + chat, _ann);
        auto bob = joined("/ws/chat/" + chat, _bob);
        auto catInGroup = joined("/ws/chat/" + _group, _cat);
        QVERIFY(annFirst && annSecond && bob && catInGroup);
        QVERIFY(inRoom(chat, "private", _bob, {annFirst.get(), annSecond.get(), bob.get()}));
        QVERIFY(inRoom(_group, "group", _cat, {catInGroup.get()}));

        const QString id = post(chat, "private", QStringLiteral("всем"), _ann);
        QVERIFY(!id.isEmpty());
        // The author's own connections are in the list too: posting over REST does not exempt the
        // sender's sockets from the event.
        for (WsPeer* peer : {annFirst.get(), annSecond.get(), bob.get()}) {
            const auto event = peer->next("new_message");
            QVERIFY(event);
            QCOMPARE(str((*event)["message"]["id"]), id);
            QCOMPARE(str((*event)["message"]["sender_id"]), _ann.id);
            QCOMPARE(str((*event)["message"]["text"]), QStringLiteral("всем"));
        }

        // A client's "edit" frame changes nothing; the REST edit announces it.
        bob->send({{"type", "edit"}, {"message_id", id.toStdString()}, {"text", "подделка"}});
        QCOMPARE(
            _http->put("/api/messages/" + id.toUtf8(), {{"text", "правка"}}, _ann.token).status,
            200);
        for (WsPeer* peer : {annFirst.get(), annSecond.get(), bob.get()}) {
            // Had Bob's frame been acted on, its event would show up here with the forged text or
            // as a second "msg_edited" in the count below. That count relies on next() taking the
            // event it returns out of the peer's frames.
            const auto event = peer->next("msg_edited");
            QVERIFY(event);
            QCOMPARE(str((*event)["message_id"]), id);
            QCOMPARE(str((*event)["text"]), QStringLiteral("правка"));
            QCOMPARE(peer->count("msg_edited"), 0); // exactly one edit event
        }

        QCOMPARE(_http->del("/api/messages/" + id.toUtf8(), _ann.token).status, 200);
        for (WsPeer* peer : {annFirst.get(), annSecond.get(), bob.get()}) {
            const auto event = peer->next("msg_deleted");
            QVERIFY(event);
            QCOMPARE(str((*event)["message_id"]), id);
        }

        // The group room heard none of it: its first event is its own message.
        const QString groupMessage = post(_group, "group", QStringLiteral("группа"), _bob);
        // The group post comes after all the private traffic, so a leaked private message would be
        // ahead of it and fail the id check.
        const auto groupEvent = catInGroup->next("new_message");
        QVERIFY(groupEvent);
        QCOMPARE(str((*groupEvent)["message"]["id"]), groupMessage);
        QVERIFY(catInGroup->frames.empty());
    }

    // Posts made in one turn of the server's loop are stored together and their events go
    // out together; each post is answered with its stored record, and every listener still
    // gets each event once, in the order the messages were stored, whatever the frame sizes.
    void burstsKeepOrderAndEveryEvent_data() {
        QTest::addColumn<int>("posters"); // connections posting at the same time
        QTest::addColumn<int>("rounds");
        QTest::addColumn<QString>("text");
        // The number of posts in a row is posters times rounds: 12, 48, 8 and 6. One poster gives
        // the server single posts, several give it posts that can be stored together.
        QTest::newRow("one poster") << 1 << 12 << QStringLiteral("по одному");
        QTest::newRow("eight at once") << 8 << 6 << QStringLiteral("разом");
        // 16-bit and 64-bit frame lengths: 20 KB, and 120 KB once escaped twice.
        QTest::newRow("long texts") << 4 << 2 << QString(10000, QChar(0x44F));
        QTest::newRow("over 64 KiB") << 3 << 2 << QString(10000, QChar(0x01));
    }
    void burstsKeepOrderAndEveryEvent() {
        QFETCH(int, posters);
        QFETCH(int, rounds);
        QFETCH(QString, text);
        // A fresh group for each row, so that its history holds nothing but this row's probes and
        // posts.
        const QString group = createGroup(*_http, _ann, {_bob.id});
        auto ann = joined("/ws/chat/" + group, _ann);
        auto bob = joined("/ws/chat/" + group, _bob);
        QVERIFY(ann && bob);
        QVERIFY(inRoom(group, "group", _ann, {ann.get(), bob.get()}));

        const QByteArray body = QByteArray::fromStdString(Json{
            {"chat_id", group.toStdString()},
            {"chat_type", "group"},
            {"sender_name", "user"},
            {"text", text.toStdString()},
            {"reply_to", "Борис"},
            {"reply_text", text.toStdString()}}.dump());
        // All connections send these same bytes, so the resulting records can be told apart by
        // what the server adds, such as the id, and not by their text.
        const QByteArray request = rawRequest("POST", "/api/messages", _ann.token, body);
        std::vector<std::unique_ptr<RawConnection>> connections;
        for (int i = 0; i < posters; ++i) {
            connections.push_back(std::make_unique<RawConnection>());
            QVERIFY(connections.back()->open(_server.port()));
        }
        // Each connection has one request under way at a time, while the posters' requests overlap
        // with one another. Answers pile up per connection, so after round 3 each must hold
        // exactly three.
        for (int round = 1; round <= rounds; ++round) {
            for (auto& c : connections)
                c->send(request);
            QVERIFY(waitUntil([&] {
                return std::all_of(connections.begin(), connections.end(),
                                   [&](auto& c) { return int(c->answers().size()) == round; });
            }));
        }

        const Json stored =
            _http->get("/api/messages?chat_id=" + group.toUtf8() + "&chat_type=group", _bob.token)
                .json["messages"];
        const int posted = posters * rounds;
        // Guards the unsigned subtraction below, which would wrap round if the history were
        // shorter than the number of posts. For example, 48 posts after 2 probes give 50 records,
        // and the posts start at index 2.
        QVERIFY(int(stored.size()) >= posted);
        const size_t first = stored.size() - size_t(posted); // after the probes
        // Every post was answered with the very record that was stored, once.
        std::map<std::string, std::string> storedById;
        for (size_t i = first; i < stored.size(); ++i)
            storedById[stored[i]["id"].get<std::string>()] = stored[i].dump();
        std::set<std::string> acknowledged;
        for (auto& c : connections) {
            for (const RawAnswer& answer : c->answers()) {
                QCOMPARE(answer.status, 201);
                const Json record = Json::parse(answer.body.toStdString())["message"];
                const std::string id = record["id"].get<std::string>();
                // insert() reports false for an id seen before, so two answers can't claim the
                // same record.
                QVERIFY(acknowledged.insert(id).second);
                // Compares the whole record as text, not just the id. An answer whose id was not
                // stored finds an empty string in the map and fails here as well.
                QCOMPARE(QByteArray::fromStdString(record.dump()),
                         QByteArray::fromStdString(storedById[id]));
            }
        }
        QCOMPARE(acknowledged.size(), size_t(posted));
        for (WsPeer* peer : {ann.get(), bob.get()}) {
            // Waits until at least the expected number has come, then demands exactly that number,
            // so an event sent twice shows as a surplus.
            QVERIFY(waitUntil([&] { return int(peer->frames.size()) >= posted; }));
            QCOMPARE(int(peer->frames.size()), posted);
            for (size_t i = 0; i < size_t(posted); ++i) {
                // The probes were cleared from the peer's frames but not from the history, so
                // frame i pairs with stored record first + i. Going by position checks the order
                // along with the content.
                const Json& event = peer->frames[i];
                QCOMPARE(str(event["type"]), QStringLiteral("new_message"));
                QCOMPARE(QByteArray::fromStdString(event["message"].dump()),
                         QByteArray::fromStdString(stored[first + i].dump()));
            }
        }
    }

    // One scenario in which each step starts from the room the last one left. A join or departure
    // sends the full list to those in the room, so each peer has to read its list at every step,
    // or the next check would see an outdated one.
    void voiceParticipantsInJoinOrder() {
        auto ann = voice(_ann);
        QVERIFY(ann);
        auto first = ann->next("participants");
        QVERIFY(first);
        QCOMPARE(participantIds(*first), QStringList{_ann.id});

        auto bob = voice(_bob);
        QVERIFY(bob);
        const QStringList two{_ann.id, _bob.id};
        for (WsPeer* peer : {ann.get(), bob.get()}) {
            const auto list = peer->next("participants");
            QVERIFY(list);
            QCOMPARE(participantIds(*list), two);
        }

        auto cat = voice(_cat);
        QVERIFY(cat);
        const QStringList three{_ann.id, _bob.id, _cat.id};
        for (WsPeer* peer : {ann.get(), bob.get(), cat.get()}) {
            const auto list = peer->next("participants");
            QVERIFY(list);
            QCOMPARE(participantIds(*list), three);
        }

        // Signals go to the named member only, with "from" set by the server.
        ann->send({{"type", "signal"},
                   {"to", _bob.id.toStdString()},
                   {"from", _cat.id.toStdString()},
                   {"sdp", {{"type", "offer"}, {"sdp", "v=0"}}}});
        // Ann's frame claimed to be from Cat. Bob must see Ann's id instead, with the sdp passed
        // on unchanged.
        const auto offer = bob->next("signal");
        QVERIFY(offer);
        QCOMPARE(str((*offer)["from"]), _ann.id);
        QCOMPARE(str((*offer)["sdp"]["sdp"]), QStringLiteral("v=0"));
        // Cat's first signal is the one meant for her, so the offer never reached her.
        bob->send({{"type", "signal"},
                   {"to", _cat.id.toStdString()},
                   {"candidate", {{"candidate", "c"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}});
        const auto candidate = cat->next("signal");
        QVERIFY(candidate);
        QCOMPARE(str((*candidate)["from"]), _bob.id);
        QVERIFY((*candidate).contains("candidate"));
        // No second signal is waiting for Cat, and Ann got back neither her own signal nor Bob's.
        QCOMPARE(cat->count("signal"), 0);
        QCOMPARE(ann->count("signal"), 0);

        // A "leave" tells the others, and the list shrinks.
        bob->send({{"type", "leave"}, {"uid", _bob.id.toStdString()}});
        // The order is fixed: first who left, then the new list. Those who stay keep their places,
        // so Cat moves up behind Ann.
        for (WsPeer* peer : {ann.get(), cat.get()}) {
            const auto left = peer->next("user_left");
            QVERIFY(left);
            QCOMPARE(str((*left)["uid"]), _bob.id);
            const auto list = peer->next("participants");
            QVERIFY(list);
            QCOMPARE(participantIds(*list), (QStringList{_ann.id, _cat.id}));
        }
        // The server ends the leaver's connection. Nothing more can arrive after that, so the zero
        // count below is final: Bob is not told of his own departure.
        QVERIFY(bob->waitClosed());
        QCOMPARE(bob->count("user_left"), 0);

        // A dropped connection counts as a departure too.
        cat->drop();
        // Cat sent no "leave", yet Ann must see the same two events as for Bob.
        const auto gone = ann->next("user_left");
        QVERIFY(gone);
        QCOMPARE(str((*gone)["uid"]), _cat.id);
        const auto alone = ann->next("participants");
        QVERIFY(alone);
        QCOMPARE(participantIds(*alone), QStringList{_ann.id});

        // A signal to someone not in the room goes nowhere and breaks nothing.
        ann->send({{"type", "signal"}, {"to", _cat.id.toStdString()}, {"sdp", {{"type", "x"}}}});
        auto back = voice(_bob);
        QVERIFY(back);
        // This list shows that Ann's connection survived the undeliverable signal. Bob joins after
        // her, so the list is the earlier pair again, and he must not receive a signal meant for
        // someone else.
        const auto rejoined = ann->next("participants");
        QVERIFY(rejoined);
        QCOMPARE(participantIds(*rejoined), two);
        QCOMPARE(back->count("signal"), 0);
    }

    void voiceRejoinReplacesOlderConnection() {
        auto ann = voice(_ann);
        QVERIFY(ann && ann->next("participants"));
        auto annAgain = voice(_ann);
        QVERIFY(annAgain);
        // An account has one place in a voice room: its second join makes the server close the
        // first connection.
        QVERIFY(ann->waitClosed());
        const auto list = annAgain->next("participants");
        QVERIFY(list);
        // Checks that Ann is listed once and last, not that she is alone, so another participant
        // in the list would not fail the test.
        QCOMPARE(participantIds(*list).count(_ann.id), 1);
        QCOMPARE(participantIds(*list).last(), _ann.id);
    }

    void signOutClosesEveryConnectionOfThatSession() {
        // Two more sessions of Cat's, so that her own token stays for the other tests.
        const auto signIn = [&] {
            const Reply r =
                _http->post("/api/auth/login", {{"email", _cat.email.toStdString()},
                                                {"password", _cat.password.toStdString()}});
            // A refused login gives an empty token, which the check below catches before any
            // socket is opened.
            return QByteArray::fromStdString(r.json.value("token", std::string()));
        };
        // Same account, two sessions: the copies differ from _cat only in their token, so what
        // happens next must depend on the session and not on the user.
        Account ended = _cat;
        ended.token = signIn();
        Account kept = _cat;
        kept.token = signIn();
        QVERIFY(!ended.token.isEmpty() && !kept.token.isEmpty());
        auto chatEnded = joined("/ws/chat/" + _group, ended);
        auto chatKept = joined("/ws/chat/" + _group, kept);
        QVERIFY(chatEnded && chatKept);
        QVERIFY(inRoom(_group, QStringLiteral("group"), _ann, {chatEnded.get(), chatKept.get()}));
        // Bob joins first, so he gets two lists: himself alone, then himself with Cat. Both are
        // read before the logout, which leaves the shrunken list as the next one he sees.
        auto bobVoice = voice(_bob);
        QVERIFY(bobVoice && bobVoice->next("participants"));
        auto catVoice = voice(ended);
        QVERIFY(catVoice && catVoice->next("participants"));
        QVERIFY(bobVoice->next("participants"));

        QCOMPARE(_http->post("/api/auth/logout", Json::object(), ended.token).status, 200);
        // Both kinds of room must drop the ended session, with the same code that an unknown token
        // gets on admission.
        QVERIFY(chatEnded->waitClosed());
        QCOMPARE(chatEnded->closeCode, int(kUnauthorized));
        QVERIFY(catVoice->waitClosed());
        QCOMPARE(catVoice->closeCode, int(kUnauthorized));
        // Bob sees her leave the voice room; her other session still gets messages.
        const auto after = bobVoice->next("participants");
        QVERIFY(after);
        QCOMPARE(participantIds(*after), QStringList{_bob.id});
        // Delivery has to be shown with a new message, since a socket can stay open without still
        // being in the room.
        QVERIFY(inRoom(_group, QStringLiteral("group"), _ann, {chatKept.get()}));
        QVERIFY(!chatKept->closed);
    }
};

// Starts a QCoreApplication, which gives the sockets an event loop without needing a display. The
// .moc include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRealtime)
#include "tst_realtime.moc"
