// The user stream against a running vesk_server: numbered events on "/ws/user", the log
// read from a cursor, read markers and the unread counts in the directory answers.

#include "support/server_harness.h"

#include <QTest>

using namespace harness;

namespace {

constexpr int kUnauthorized = 4401;

qint64 seqOf(const std::optional<Json>& frame) {
    return frame && (*frame)["seq"].is_number_integer() ? (*frame)["seq"].get<qint64>() : -1;
}

const Json* findById(const Json& list, const QString& id) {
    for (const Json& record : list) {
        if (str(record.value("id", Json())) == id)
            return &record;
    }
    return nullptr;
}

} // namespace

class TestUserStream : public QObject {
    Q_OBJECT

private:
    ServerProcess _server;
    std::unique_ptr<Http> _http;

    // Signed-in users on the stream; the stream's hello frame already taken.
    struct Live {
        Account account;
        std::unique_ptr<WsPeer> stream;
        qint64 hello = -1;
    };

    std::unique_ptr<WsPeer> openStream(const Account& who, qint64* hello) {
        auto peer = std::make_unique<WsPeer>();
        if (!peer->open(_server.wsUrl(QStringLiteral("/ws/user")), who.token))
            return nullptr;
        peer->join(who.id);
        *hello = seqOf(peer->next("hello"));
        return peer;
    }

    Live live(const QString& name) {
        Live l;
        l.account = registerAccount(*_http, name);
        l.stream = openStream(l.account, &l.hello);
        return l;
    }

    void befriend(const Account& a, const Account& b) {
        _http->post("/api/friends/request", {{"to_id", b.id.toStdString()}}, a.token);
        const Json requests = _http->get("/api/friends/requests", b.token).json["requests"];
        const QByteArray id = str(requests[requests.size() - 1]["id"]).toUtf8();
        _http->put("/api/friends/request/" + id, {{"accept", true}}, b.token);
    }

    QString post(const QString& chatId, const char* type, const char* text, const Account& from) {
        const Reply r = _http->post("/api/messages",
                                    {{"chat_id", chatId.toStdString()},
                                     {"chat_type", type},
                                     {"sender_name", "user"},
                                     {"text", text}},
                                    from.token);
        return str(r.json["message"]["id"]);
    }

    Json events(const Account& who, qint64 after, int limit = 0) {
        QByteArray path = "/api/events?after=" + QByteArray::number(after);
        if (limit > 0)
            path += "&limit=" + QByteArray::number(limit);
        return _http->get(path, who.token).json;
    }

    // Drains a stream of everything up to now: a probe event (a new server of one's own)
    // shows that earlier events have arrived.
    void settle(Live& l) {
        createGroup(*_http, l.account, {}, QStringLiteral("проба"));
        l.stream->next("group_added");
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_server.start());
        _http = std::make_unique<Http>(_server);
    }

    void messagesAreNumberedCountedAndCaughtUp() {
        Live ann = live(QStringLiteral("Анна"));
        Live bob = live(QStringLiteral("Борис"));
        QVERIFY(ann.stream && bob.stream);
        befriend(ann.account, bob.account);
        settle(ann);
        const qint64 before = events(ann.account, 0)["seq"].get<qint64>();
        QVERIFY(before > ann.hello);

        const QString chat = privateChatId(ann.account.id, bob.account.id);
        const QString first = post(chat, "private", "раз", bob.account);
        const QString second = post(chat, "private", "два", bob.account);
        const auto one = ann.stream->next("new_message");
        const auto two = ann.stream->next("new_message");
        QVERIFY(one && two);
        QCOMPARE(seqOf(one), before + 1);
        QCOMPARE(seqOf(two), before + 2);
        QCOMPARE(str((*one)["chat_id"]), chat);
        QCOMPARE(str((*one)["chat_type"]), QStringLiteral("private"));
        QCOMPARE(str((*one)["message"]["id"]), first);
        QCOMPARE(str((*two)["message"]["text"]), QStringLiteral("два"));
        QCOMPARE((*one)["unread"].get<int>(), 1);
        QCOMPARE((*two)["unread"].get<int>(), 2);
        // The author's own stream has the post too, and nothing unread for it.
        const auto own = bob.stream->next("new_message");
        QVERIFY(own);
        QCOMPARE((*own)["unread"].get<int>(), 0);

        // The log from the cursor holds exactly what came live, oldest first.
        const Json page = events(ann.account, before);
        QCOMPARE(page["events"].size(), size_t(2));
        QVERIFY(page["events"][0] == *one);
        QVERIFY(page["events"][1] == *two);
        QVERIFY(page["more"] == false);
        QCOMPARE(page["seq"].get<qint64>(), before + 2);
        const Json bounded = events(ann.account, before, 1);
        QCOMPARE(bounded["events"].size(), size_t(1));
        QVERIFY(bounded["events"][0] == *one);
        QVERIFY(bounded["more"] == true);
        QVERIFY(events(ann.account, before + 2)["events"].empty());

        // The friends list counts the chat, at the log's number.
        const Json friends = _http->get("/api/friends", ann.account.token).json;
        const Json* listed = findById(friends["friends"], bob.account.id);
        QVERIFY(listed);
        QCOMPARE((*listed)["unread_count"].get<int>(), 2);
        QVERIFY((*listed)["last_message_at"] == (*two)["message"]["created_at"]);
        QCOMPARE(friends["seq"].get<qint64>(), before + 2);

        // Reading up to the newest clears it, on every stream of the reader.
        qint64 hello2 = -1;
        auto second_client = openStream(ann.account, &hello2);
        QVERIFY(second_client);
        const Reply read = _http->put(
            "/api/chats/" + chat.toUtf8() + "/read",
            {{"chat_type", "private"}, {"message_id", second.toStdString()}}, ann.account.token);
        QCOMPARE(read.status, 200);
        QCOMPARE(read.json["unread_count"].get<int>(), 0);
        for (WsPeer* stream : {ann.stream.get(), second_client.get()}) {
            const auto marker = stream->next("read");
            QVERIFY(marker);
            QCOMPARE(str((*marker)["message_id"]), second);
            QCOMPARE((*marker)["unread"].get<int>(), 0);
            QCOMPARE(seqOf(marker), before + 3);
        }
        const Json after = _http->get("/api/friends", ann.account.token).json;
        QCOMPARE((*findById(after["friends"], bob.account.id))["unread_count"].get<int>(), 0);
        // A marker never goes back.
        const Reply back = _http->put(
            "/api/chats/" + chat.toUtf8() + "/read",
            {{"chat_type", "private"}, {"message_id", first.toStdString()}}, ann.account.token);
        QCOMPARE(back.status, 200);
        QVERIFY(back.json["moved"] == false);
        QCOMPARE(events(ann.account, 0)["seq"].get<qint64>(), before + 3);

        // A deleted unread message is no longer counted.
        const QString third = post(chat, "private", "три", bob.account);
        QVERIFY(ann.stream->next("new_message").value_or(Json())["unread"] == 1);
        QCOMPARE(_http->del("/api/messages/" + third.toUtf8(), bob.account.token).status, 200);
        const auto deleted = ann.stream->next("msg_deleted");
        QVERIFY(deleted);
        QCOMPARE(str((*deleted)["message_id"]), third);
        QCOMPARE((*deleted)["unread"].get<int>(), 0);
        QCOMPARE(str((*deleted)["chat_id"]), chat);
    }

    void markerRefusals_data() {
        QTest::addColumn<QByteArray>("chat");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("no chat type")
            << QByteArray("own") << QByteArray(R"({"message_id":"m"})") << 400;
        QTest::newRow("unknown type")
            << QByteArray("own") << QByteArray(R"({"chat_type":"x","message_id":"m"})") << 400;
        QTest::newRow("foreign chat")
            << QByteArray("foreign") << QByteArray(R"({"chat_type":"group","message_id":"m"})")
            << 403;
        QTest::newRow("unknown message")
            << QByteArray("own") << QByteArray(R"({"chat_type":"group","message_id":"nope"})")
            << 404;
        QTest::newRow("message of another chat")
            << QByteArray("own") << QByteArray(R"({"chat_type":"group","message_id":"other"})")
            << 404;
    }

    void markerRefusals() {
        QFETCH(QByteArray, chat);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const Account owner = registerAccount(*_http, QStringLiteral("Вера"));
        const Account stranger = registerAccount(*_http, QStringLiteral("Глеб"));
        const QString own = createGroup(*_http, owner, {});
        const QString otherGroup = createGroup(*_http, owner, {});
        const QString foreign = createGroup(*_http, stranger, {});
        const QString elsewhere = post(otherGroup, "group", "там", owner);
        const QByteArray path = "/api/chats/" + (chat == "own" ? own : foreign).toUtf8() + "/read";
        body.replace("\"other\"", "\"" + elsewhere.toUtf8() + "\"");
        const Reply r = _http->send("PUT", path, body, owner.token);
        QCOMPARE(r.status, status);
        QVERIFY(!r.error().isEmpty());
    }

    void directoryChangesReachBothEnds() {
        Live cat = live(QStringLiteral("Катя"));
        Live dan = live(QStringLiteral("Даня"));
        QVERIFY(cat.stream && dan.stream);

        _http->post("/api/friends/request", {{"to_id", dan.account.id.toStdString()}},
                    cat.account.token);
        const auto received = dan.stream->next("friend_request");
        QVERIFY(received);
        QCOMPARE(str((*received)["state"]), QStringLiteral("sent"));
        QCOMPARE(str((*received)["from_id"]), cat.account.id);
        QCOMPARE(seqOf(received), dan.hello + 1);

        const QByteArray id = str((*received)["request_id"]).toUtf8();
        QCOMPARE(
            _http->put("/api/friends/request/" + id, {{"accept", true}}, dan.account.token).status,
            200);
        for (Live* who : {&cat, &dan}) {
            const auto answered = who->stream->next("friend_request");
            QVERIFY(answered);
            QCOMPARE(str((*answered)["state"]), QStringLiteral("accepted"));
        }

        QCOMPARE(_http->del("/api/friends/" + dan.account.id.toUtf8(), cat.account.token).status,
                 200);
        QCOMPARE(str(cat.stream->next("friend_removed").value_or(Json())["user_id"]),
                 dan.account.id);
        QCOMPARE(str(dan.stream->next("friend_removed").value_or(Json())["user_id"]),
                 cat.account.id);

        const QString group = createGroup(*_http, cat.account, {dan.account.id});
        for (Live* who : {&cat, &dan})
            QCOMPARE(str(who->stream->next("group_added").value_or(Json())["group_id"]), group);

        // Group messages reach the members' streams, counted for each, and the server
        // list carries the counts.
        post(group, "group", "всем", cat.account);
        const auto message = dan.stream->next("new_message");
        QVERIFY(message);
        QCOMPARE(str((*message)["chat_type"]), QStringLiteral("group"));
        QCOMPARE((*message)["unread"].get<int>(), 1);
        const Json groups = _http->get("/api/groups", dan.account.token).json;
        QCOMPARE((*findById(groups["groups"], group))["unread_count"].get<int>(), 1);
        QVERIFY(groups["seq"].is_number_integer());

        // Every number came once, in order, with no gap.
        const Json log = events(dan.account, dan.hello);
        qint64 expected = dan.hello;
        for (const Json& event : log["events"])
            QCOMPARE(event["seq"].get<qint64>(), ++expected);
        QCOMPARE(log["seq"].get<qint64>(), expected);
    }

    void cursorRefusals() {
        const Account eve = registerAccount(*_http, QStringLiteral("Ева"));
        QCOMPARE(_http->get("/api/events", eve.token).status, 400);
        QCOMPARE(_http->get("/api/events?after=-1", eve.token).status, 400);
        QCOMPARE(_http->get("/api/events?after=x", eve.token).status, 400);
        QCOMPARE(_http->get("/api/events?after=0").status, 401);
        // A cursor beyond the log (one from another database) is too old to serve.
        const Json ahead = events(eve, 50);
        QVERIFY(ahead["too_old"] == true);
        QVERIFY(ahead["events"].empty());
        QCOMPARE(ahead["seq"].get<qint64>(), 0);
        QCOMPARE(events(eve, 0).value("too_old", false), false);
    }

    void streamNeedsTokenAndOwnJoin() {
        const Account fay = registerAccount(*_http, QStringLiteral("Фая"));
        WsPeer anonymous;
        if (anonymous.open(_server.wsUrl(QStringLiteral("/ws/user")), {}))
            anonymous.join(fay.id);
        QVERIFY(anonymous.waitClosed());
        QCOMPARE(anonymous.closeCode, kUnauthorized);

        const Account other = registerAccount(*_http, QStringLiteral("Оля"));
        WsPeer foreign;
        QVERIFY(foreign.open(_server.wsUrl(QStringLiteral("/ws/user")), fay.token));
        foreign.join(other.id);
        QVERIFY(foreign.waitClosed());
        QCOMPARE(foreign.count("hello"), 0);

        // Signing out ends the session's stream.
        qint64 hello = -1;
        auto stream = openStream(fay, &hello);
        QVERIFY(stream);
        QCOMPARE(hello, 0);
        QCOMPARE(_http->post("/api/auth/logout", Json::object(), fay.token).status, 200);
        QVERIFY(stream->waitClosed());
        QCOMPARE(stream->closeCode, kUnauthorized);
    }

    void numbersComeFromTheStoreAcrossRestarts() {
        ServerProcess server;
        QVERIFY(server.start());
        Http http(server);
        const Account gus = registerAccount(http, QStringLiteral("Гусь"));
        const Account ida = registerAccount(http, QStringLiteral("Ида"));
        const QString group = createGroup(http, gus, {ida.id});
        http.post("/api/messages",
                  {{"chat_id", group.toStdString()},
                   {"chat_type", "group"},
                   {"sender_name", "user"},
                   {"text", "до"}},
                  gus.token);
        const qint64 head = http.get("/api/events?after=0", ida.token).json["seq"].get<qint64>();
        QCOMPARE(head, 2);
        server.kill();
        QVERIFY(server.start());
        http.post("/api/messages",
                  {{"chat_id", group.toStdString()},
                   {"chat_type", "group"},
                   {"sender_name", "user"},
                   {"text", "после"}},
                  gus.token);
        const Json log = http.get("/api/events?after=0", ida.token).json;
        QCOMPARE(log["events"].size(), size_t(3));
        QCOMPARE(log["events"][2]["seq"].get<qint64>(), 3);
        QCOMPARE(str(log["events"][2]["message"]["text"]), QStringLiteral("после"));
        QCOMPARE(log["events"][2]["unread"].get<int>(), 2);
    }
};

QTEST_GUILESS_MAIN(TestUserStream)
#include "tst_user_stream.moc"
