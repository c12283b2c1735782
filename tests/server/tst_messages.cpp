// Messages over REST: records, order, access rules, author-only changes, and that
// everything survives a restart of the server on the same database file.

#include "support/server_harness.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace harness;

namespace {

QByteArray historyPath(const QString& chatId, const QString& chatType) {
    return "/api/messages?chat_id=" + QUrl::toPercentEncoding(chatId) +
           "&chat_type=" + QUrl::toPercentEncoding(chatType);
}

Json messageBody(const QString& chatId, const QString& chatType, const QString& text) {
    return {{"chat_id", chatId.toStdString()},
            {"chat_type", chatType.toStdString()},
            {"sender_name", "user"},
            {"text", text.toStdString()}};
}

} // namespace

class TestMessages : public QObject {
    Q_OBJECT

private:
    ServerProcess _server;
    std::unique_ptr<Http> _http;
    Account _ann, _bob, _cat;
    QString _group; // Ann and Bob

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_server.start());
        _http = std::make_unique<Http>(_server);
        _ann = registerAccount(*_http, QStringLiteral("Анна"));
        _bob = registerAccount(*_http, QStringLiteral("Борис"));
        _cat = registerAccount(*_http, QStringLiteral("Катя"));
        _group = createGroup(*_http, _ann, {_bob.id});
        QVERIFY(!_group.isEmpty());
    }

    void postedMessageRecord() {
        const QString chat = privateChatId(_ann.id, _bob.id);
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        Json body = messageBody(chat, QStringLiteral("private"), QStringLiteral("Привет"));
        body["sender_name"] = "Аня";
        body["reply_to"] = "Вера";
        body["reply_text"] = "привет";
        body["sender_id"] = "forged"; // ignored: the token names the sender
        body["created_at"] = 5;       // ignored: the server's clock counts
        const Reply r = _http->post("/api/messages", body, _ann.token);
        QCOMPARE(r.status, 201);
        const Json m = r.json["message"];
        QVERIFY(m["id"].is_string() && !str(m["id"]).isEmpty());
        QCOMPARE(str(m["sender_id"]), _ann.id);
        QCOMPARE(str(m["sender_name"]), QStringLiteral("Аня"));
        QCOMPARE(str(m["text"]), QStringLiteral("Привет"));
        QCOMPARE(str(m["chat_id"]), chat);
        QVERIFY(m["created_at"].is_number_integer());
        QVERIFY(m["created_at"].get<qint64>() >= before);
        QVERIFY(m["created_at"].get<qint64>() <= QDateTime::currentMSecsSinceEpoch());
        QVERIFY(m["edited"].is_number_integer());
        QCOMPARE(m["edited"].get<int>(), 0);
        QCOMPARE(str(m["reply_to"]), QStringLiteral("Вера"));
        QCOMPARE(str(m["reply_text"]), QStringLiteral("привет"));

        // The other participant reads the same record.
        const Json history = _http->get(historyPath(chat, "private"), _bob.token).json["messages"];
        QCOMPARE(history.size(), size_t(1));
        QVERIFY(history[0] == m);
    }

    void historyIsOldestFirst() {
        for (int i = 0; i < 5; ++i) {
            const Account& author = i % 2 ? _bob : _ann;
            QCOMPARE(_http
                         ->post("/api/messages", messageBody(_group, "group", QString::number(i)),
                                author.token)
                         .status,
                     201);
        }
        const Json history = _http->get(historyPath(_group, "group"), _bob.token).json["messages"];
        QCOMPARE(history.size(), size_t(5));
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(str(history[size_t(i)]["text"]), QString::number(i));
            QVERIFY(!history[size_t(i)].contains("reply_to"));
        }
    }

    // Paging is an extension: "limit" gives the newest that many, "before" (a message id)
    // only older ones; each page is still oldest first.
    void historyPages_data() {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("expected"); // texts; "!404" and "!400" for refusals
        QTest::newRow("no keys: everything") << QByteArray() << "0 1 2 3 4 5 6";
        QTest::newRow("newest page") << QByteArray("&limit=3") << "4 5 6";
        QTest::newRow("page before") << QByteArray("&limit=3&before=#4") << "1 2 3";
        QTest::newRow("last page is short") << QByteArray("&limit=3&before=#1") << "0";
        QTest::newRow("before the first") << QByteArray("&limit=3&before=#0") << "";
        QTest::newRow("before without limit") << QByteArray("&before=#3") << "0 1 2";
        QTest::newRow("limit over the size") << QByteArray("&limit=100") << "0 1 2 3 4 5 6";
        QTest::newRow("limit zero") << QByteArray("&limit=0") << "!400";
        QTest::newRow("limit not a number") << QByteArray("&limit=x") << "!400";
        QTest::newRow("unknown before") << QByteArray("&before=nothing") << "!404";
        QTest::newRow("before of another chat") << QByteArray("&before=#other") << "!404";
    }
    void historyPages() {
        QFETCH(QByteArray, keys);
        QFETCH(QString, expected);
        static const auto setup = [this] {
            const QString group = createGroup(*_http, _ann, {});
            QStringList ids;
            for (int i = 0; i < 7; ++i) {
                ids.append(
                    str(_http
                            ->post("/api/messages", messageBody(group, "group", QString::number(i)),
                                   _ann.token)
                            .json["message"]["id"]));
            }
            ids.append(
                str(_http->post("/api/messages", messageBody(_group, "group", "x"), _ann.token)
                        .json["message"]["id"]));
            return std::make_pair(group, ids);
        }();
        const auto& [group, ids] = setup;
        for (int i = 0; i < 7; ++i)
            keys.replace("#" + QByteArray::number(i), ids[i].toUtf8());
        keys.replace("#other", ids[7].toUtf8());
        const Reply r = _http->get(historyPath(group, "group") + keys, _ann.token);
        if (expected.startsWith(QLatin1Char('!'))) {
            QCOMPARE(r.status, expected.mid(1).toInt());
            QVERIFY(!r.error().isEmpty());
            return;
        }
        QCOMPARE(r.status, 200);
        QStringList texts;
        for (const Json& m : r.json["messages"])
            texts.append(str(m["text"]));
        QCOMPARE(texts.join(QLatin1Char(' ')), expected);
    }

    void accessRules_data() {
        QTest::addColumn<QString>("chatId");
        QTest::addColumn<QString>("chatType");
        QTest::addColumn<int>("status");
        // Cat is the caller in every row.
        QTest::newRow("group without membership") << "group"
                                                  << "group" << 403;
        QTest::newRow("private chat of others") << "ann_bob"
                                                << "private" << 403;
        QTest::newRow("private id unsorted") << "cat_ann_reversed"
                                             << "private" << 403;
        QTest::newRow("private with unknown user") << "cat_ghost"
                                                   << "private" << 403;
        QTest::newRow("group id as private") << "group"
                                             << "private" << 403;
        QTest::newRow("unknown chat type") << "cat_ann"
                                           << "channel" << 400;
        QTest::newRow("own private chat") << "cat_ann"
                                          << "private" << 200;
    }
    void accessRules() {
        QFETCH(QString, chatId);
        QFETCH(QString, chatType);
        QFETCH(int, status);
        if (chatId == QLatin1String("group"))
            chatId = _group;
        else if (chatId == QLatin1String("ann_bob"))
            chatId = privateChatId(_ann.id, _bob.id);
        else if (chatId == QLatin1String("cat_ann"))
            chatId = privateChatId(_cat.id, _ann.id);
        else if (chatId == QLatin1String("cat_ann_reversed"))
            chatId = _cat.id < _ann.id ? _ann.id + "_" + _cat.id : _cat.id + "_" + _ann.id;
        else if (chatId == QLatin1String("cat_ghost"))
            chatId = privateChatId(_cat.id, QStringLiteral("ghost"));

        const Reply read = _http->get(historyPath(chatId, chatType), _cat.token);
        QCOMPARE(read.status, status);
        const Reply post =
            _http->post("/api/messages", messageBody(chatId, chatType, "тест"), _cat.token);
        QCOMPARE(post.status, status == 200 ? 201 : status);
        if (status != 200) {
            QVERIFY(!read.error().isEmpty());
            QVERIFY(!post.error().isEmpty());
        }
    }

    void postRefusals_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("blank text")
            << QByteArray(R"({"chat_id":"G","chat_type":"group","sender_name":"A","text":"  "})")
            << 400;
        QTest::newRow("text number")
            << QByteArray(R"({"chat_id":"G","chat_type":"group","sender_name":"A","text":1})")
            << 400;
        QTest::newRow("no chat id")
            << QByteArray(R"({"chat_type":"group","sender_name":"A","text":"x"})") << 400;
        QTest::newRow("reply_to object")
            << QByteArray(R"({"chat_id":"G","chat_type":"group","sender_name":"A","text":"x",)"
                          R"("reply_to":{}})")
            << 400;
        QTest::newRow("sender_name array")
            << QByteArray(R"({"chat_id":"G","chat_type":"group","text":"x","sender_name":[]})")
            << 400;
        QTest::newRow("no sender_name")
            << QByteArray(R"({"chat_id":"G","chat_type":"group","text":"x"})") << 400;
        QTest::newRow("sender_name null")
            << QByteArray(R"({"chat_id":"G","chat_type":"group","text":"x","sender_name":null})")
            << 400;
        // Texts up to the limit are stored; longer ones are refused as too large.
        const auto withText = [](const std::string& text, const char* key = "text") {
            Json body{{"chat_id", "G"}, {"chat_type", "group"}, {"sender_name", "A"}};
            body["text"] = "x";
            body[key] = text;
            return QByteArray::fromStdString(body.dump());
        };
        const std::string longest(10000, 'x');
        QTest::newRow("text at the limit") << withText(longest) << 201;
        QTest::newRow("text over the limit") << withText(longest + "y") << 413;
        QTest::newRow("quote over the limit") << withText(longest + "y", "reply_text") << 413;
        QTest::newRow("cyrillic text at the limit")
            << withText(QString(10000, QChar(0x44F)).toStdString()) << 201;
        QTest::newRow("sender_name over 200")
            << withText(std::string(201, 'n'), "sender_name") << 400;
    }

    void postRefusals() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        body.replace("\"G\"", "\"" + _group.toUtf8() + "\"");
        const Reply r = _http->send("POST", "/api/messages", body, _ann.token);
        QCOMPARE(r.status, status);
        if (status >= 400)
            QVERIFY(!r.error().isEmpty());
    }

    void historyNeedsBothKeys() {
        QCOMPARE(_http->get("/api/messages?chat_id=" + _group.toUtf8(), _ann.token).status, 400);
        QCOMPARE(_http->get("/api/messages?chat_type=group", _ann.token).status, 400);
    }

    void onlyAuthorEditsAndDeletes() {
        const Reply posted =
            _http->post("/api/messages", messageBody(_group, "group", "черновик"), _ann.token);
        const QByteArray path = "/api/messages/" + str(posted.json["message"]["id"]).toUtf8();

        const Reply foreignEdit = _http->put(path, {{"text", "чужое"}}, _bob.token);
        QCOMPARE(foreignEdit.status, 403);
        QVERIFY(!foreignEdit.error().isEmpty());
        QCOMPARE(_http->del(path, _bob.token).status, 403);
        QCOMPARE(_http->put(path, {{"text", 5}}, _ann.token).status, 400);

        const Reply edited = _http->put(path, {{"text", "исправлено"}}, _ann.token);
        QCOMPARE(edited.status, 200);
        QCOMPARE(edited.json["message"]["edited"].get<int>(), 1);
        Json last = _http->get(historyPath(_group, "group"), _bob.token).json["messages"].back();
        QCOMPARE(str(last["text"]), QStringLiteral("исправлено"));
        QCOMPARE(last["edited"].get<int>(), 1);

        // An empty text is a valid edit: the client sends one to blank a message.
        QCOMPARE(_http->put(path, {{"text", ""}}, _ann.token).status, 200);

        QCOMPARE(_http->del(path, _ann.token).status, 200);
        last = _http->get(historyPath(_group, "group"), _bob.token).json["messages"].back();
        QVERIFY(str(last["id"]) != str(posted.json["message"]["id"]));
        QCOMPARE(_http->del(path, _ann.token).status, 404);
        QCOMPARE(_http->put(path, {{"text", "x"}}, _ann.token).status, 404);
    }

    void everythingSurvivesRestart() {
        QTemporaryDir dir;
        const QStringList args{QStringLiteral("--db"), dir.filePath(QStringLiteral("v.sqlite"))};
        Account ann, bob;
        QString group, messageId;
        {
            ServerProcess first(args);
            QVERIFY(first.start());
            Http http(first);
            ann = registerAccount(http, QStringLiteral("Анна"), "ann@restart.test", "pw-ann");
            bob = registerAccount(http, QStringLiteral("Борис"));
            http.put("/api/users/profile", {{"status", "жду"}}, ann.token);
            http.post("/api/friends/request", {{"to_id", bob.id.toStdString()}}, ann.token);
            group = createGroup(http, ann, {bob.id}, QStringLiteral("Навсегда"));
            const Reply m =
                http.post("/api/messages", messageBody(group, "group", "сохрани меня"), bob.token);
            messageId = str(m.json["message"]["id"]);
            QVERIFY(!messageId.isEmpty());
            first.stop();
        }
        ServerProcess second(args);
        QVERIFY(second.start());
        Http http(second);
        // The old session still works and a new sign-in with the same password too.
        const Reply me = http.get("/api/users/me", ann.token);
        QCOMPARE(me.status, 200);
        QCOMPARE(str(me.json["user"]["status"]), QStringLiteral("жду"));
        QCOMPARE(
            http.post("/api/auth/login", {{"email", "ann@restart.test"}, {"password", "pw-ann"}})
                .status,
            200);
        QCOMPARE(http.get("/api/friends/requests", bob.token).json["requests"].size(), size_t(1));
        QCOMPARE(str(http.get("/api/groups", bob.token).json["groups"][0]["name"]),
                 QStringLiteral("Навсегда"));
        const Json history = http.get(historyPath(group, "group"), ann.token).json["messages"];
        QCOMPARE(history.size(), size_t(1));
        QCOMPARE(str(history[0]["id"]), messageId);
        QCOMPARE(str(history[0]["text"]), QStringLiteral("сохрани меня"));
    }
};

QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
