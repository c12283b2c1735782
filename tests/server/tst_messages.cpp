// Messages over REST: records, order, access rules, author-only changes, that everything
// survives a restart of the server on the same database file, that what was acknowledged
// survives a kill, and that a failed commit is answered as a failure for every post in it.

#include "storage/database.h"
#include "storage/sql_query.h"
#include "support/raw_http.h"
#include "support/server_harness.h"
#include "support/stored_database.h"
#include "support/test_store.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <csignal>
#include <map>
#include <sys/resource.h>

using namespace harness;

namespace {

// What the server may write to any one file in the commit failure test: room for the
// accounts and a few turns of long posts (each stored three times: the message, the
// room's event and the member's event).
constexpr rlim_t kFileLimit = 1536 * 1024;

// Both values are percent-encoded, and the path ends inside the query string, so callers append
// further keys as "&limit=3" or "&q=...", already encoded where that is needed.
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

// The same post as bytes for a RawConnection, which sends without waiting for the answer. An empty
// quote leaves both reply keys out of the body instead of sending them empty.
QByteArray postRequest(const QString& chatId, const QString& text, const QByteArray& token,
                       const QString& quote = {}) {
    Json body = messageBody(chatId, "group", text);
    if (!quote.isEmpty()) {
        body["reply_to"] = "user";
        body["reply_text"] = quote.toStdString();
    }
    return rawRequest("POST", "/api/messages", token, QByteArray::fromStdString(body.dump()));
}

// Posts on many keep-alive connections at once, each sending its next post as soon as its
// last one is answered, so that posts keep arriving together.
class Posters {
public:
    // Stops at the first connection that fails to open. Nothing is sent yet: the counters of each
    // connection start at zero when the maps are first asked for them.
    bool open(quint16 port, int connections) {
        for (int i = 0; i < connections; ++i) {
            _connections.push_back(std::make_unique<RawConnection>());
            if (!_connections.back()->open(port))
                return false;
        }
        return true;
    }
    // Sends `request(n)` on every connection whose last post is answered; counts answers.
    void step(const std::function<QByteArray(int)>& request) {
        for (auto& c : _connections) {
            const auto& answers = c->answers();
            // Answers are counted before the decision to send, and the index moves with each one
            // taken, so none is counted twice however often this runs.
            while (_seen[c.get()] < answers.size())
                take(answers[_seen[c.get()]++]);
            // Equal counts mean nothing is outstanding. A new connection has 0 and 0 and sends its
            // first post; with 1 sent and 0 answered it waits; with 1 and 1 it sends the second.
            // So each connection has at most one post in flight, and posts meet in the server only
            // because there are several connections.
            if (_sent[c.get()] == answers.size() && !c->closed()) {
                // The number is shared by all the connections, so no two posts get the same n.
                c->send(request(_next++));
                ++_sent[c.get()];
            }
        }
    }
    // Takes what has arrived, without sending more.
    void drain() {
        for (auto& c : _connections) {
            const auto& answers = c->answers();
            while (_seen[c.get()] < answers.size())
                take(answers[_seen[c.get()]++]);
        }
    }
    // Call it after the last step() to let outstanding posts settle. A connection that closed with
    // a post unanswered keeps this false, so a wait on it runs out of time instead of passing.
    bool allAnswered() {
        drain();
        for (auto& c : _connections) {
            if (_seen[c.get()] != _sent[c.get()])
                return false;
        }
        return true;
    }

    // The numbering starts at 0 and moves once for each post sent, so the next number is also the
    // count.
    int sent() const { return _next; }

    std::map<std::string, Json> acknowledged; // id → the record the answer carried
    int refused = 0;                          // answered 507, the disk is full
    int other = 0;                            // any other answer

private:
    // Sorts each answer into exactly one of the three results. A 507 counts as refused only if its
    // error text also speaks of the lack of space; with another text it falls into `other`, which
    // the tests require to be zero.
    void take(const RawAnswer& answer) {
        if (answer.status == 201) {
            const Json record = Json::parse(answer.body.toStdString())["message"];
            acknowledged[record["id"].get<std::string>()] = record;
        } else if (answer.status == 507 &&
                   QString::fromStdString(Json::parse(answer.body.toStdString()).value("error", ""))
                       .contains(QStringLiteral("закончилось место"))) {
            ++refused;
        } else {
            ++other;
        }
    }

    // Held by pointer so that a connection keeps its address when the vector grows: the maps below
    // use that address as their key.
    std::vector<std::unique_ptr<RawConnection>> _connections;
    // Posts sent and answers taken for each connection; the difference is what is still to be
    // counted.
    std::map<RawConnection*, size_t> _sent, _seen;
    int _next = 0;
};

} // namespace

// Most tests share one server, three accounts and the group of Ann and Bob, while Cat stays
// outside it. Qt Test runs the slots in the order they are declared, and that order counts:
// historyIsOldestFirst expects exactly its own five messages in the group, so a test that posts
// there must come after it. Tests that restart, kill or limit a server start their own, so the
// shared one stays up.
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
        // Taken before the post, so that the server's time can be held between two readings of the
        // same machine's clock. The forged value 5 would fall below this one.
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
        // The flag is the number 0 or 1, not a JSON boolean; a client that compares it with 1
        // depends on that.
        QVERIFY(m["edited"].is_number_integer());
        QCOMPARE(m["edited"].get<int>(), 0);
        QCOMPARE(str(m["reply_to"]), QStringLiteral("Вера"));
        QCOMPARE(str(m["reply_text"]), QStringLiteral("привет"));

        // The other participant reads the same record.
        const Json history = _http->get(historyPath(chat, "private"), _bob.token).json["messages"];
        // Holds because no earlier test writes to the private chat of Ann and Bob.
        QCOMPARE(history.size(), size_t(1));
        // The whole record is compared, so a field that only one of the two answers carried would
        // fail here.
        QVERIFY(history[0] == m);
    }

    void historyIsOldestFirst() {
        for (int i = 0; i < 5; ++i) {
            // The authors alternate, so a history grouped by sender would not pass as ordered by
            // time.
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
            // A message that quotes nothing has no reply key at all, rather than a null one.
            QVERIFY(!history[size_t(i)].contains("reply_to"));
        }
    }

    // Paging is an extension: "limit" gives the newest that many, "before" (a message id)
    // only older ones; each page is still oldest first.
    void historyPages_data() {
        // "#0" to "#6" and "#other" stand for message ids, which historyPages puts in once its
        // messages exist.
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("expected"); // texts; "!404" and "!400" for refusals
        QTest::newRow("no keys: everything") << QByteArray() << "0 1 2 3 4 5 6";
        QTest::newRow("newest page") << QByteArray("&limit=3") << "4 5 6";
        // Older than message 4 are 0 1 2 3; the newest three of these are 1 2 3, given oldest
        // first. Taking the oldest three instead would give 0 1 2.
        QTest::newRow("page before") << QByteArray("&limit=3&before=#4") << "1 2 3";
        QTest::newRow("last page is short") << QByteArray("&limit=3&before=#1") << "0";
        // Nothing is older than the first message: an empty page with status 200, not a refusal.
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
        // A static local is filled once, by the first row that runs, so all the rows read the same
        // seven messages. Setting up anew for each row would only add groups.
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
            // The eighth id is a real message in a chat that Ann may read, so the 404 for it comes
            // from its being in another chat, not from missing access.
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
        // "!404" is compared as the number 404, and a refusal must also carry an error text.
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

    // Search is an extension: "q" keeps the messages whose text, lower-cased, contains the
    // lower-cased query anywhere, newest first in pages of "limit", each page oldest first;
    // the answer names the query it searched for and whether older matches remain.
    void searchInAChat_data() {
        // The numbers are positions in the list of texts in searchInAChat. Reordering that list or
        // adding to it in the middle changes what every row expects.
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("expected"); // message numbers; "!404" for a refusal
        QTest::addColumn<bool>("more");
        // Message 10 is among the matches only through its edit to "новый привет". Message 2,
        // "превед", differs in its third letter and must stay out.
        QTest::newRow("upper case finds any case")
            << QByteArray("&q=%D0%9F%D0%A0%D0%98%D0%92") << "0 1 9 10" << false;
        // Four messages match: 0 1 9 10. The newest two are 9 10 and older ones remain, so `more`
        // is true; the next row asks before 9, gets 0 1, and nothing is left.
        QTest::newRow("newest page") << QByteArray("&q=прив&limit=2") << "9 10" << true;
        QTest::newRow("older page") << QByteArray("&q=прив&limit=2&before=#9") << "0 1" << false;
        QTest::newRow("inside a word") << QByteArray("&q=ривет") << "0 1 9 10" << false;
        // Two letters make no whole trigram to look up in an index, yet message 7 must still be
        // found.
        QTest::newRow("one letter short of a trigram") << QByteArray("&q=ок") << "7" << false;
        QTest::newRow("one letter") << QByteArray("&q=%D0%81") << "8" << false;
        // The query decodes to "50%". Taken as a LIKE pattern, the sign would match anything after
        // 50 and bring in message 4, "500 руб. axb".
        QTest::newRow("per cent sign taken literally") << QByteArray("&q=50%25") << "3" << false;
        // As a pattern the underscore would stand for any one letter and also find "axb" in
        // message 4.
        QTest::newRow("underscore taken literally") << QByteArray("&q=a_b") << "5" << false;
        QTest::newRow("quotes") << QByteArray("&q=%22%D0%B2%20%D0%BA%D0%B0%D0%B2") << "6" << false;
        // This was the text of message 10 before its edit: a search must not find what a message
        // used to say. The next row asks the same of a deleted one.
        QTest::newRow("edited away") << QByteArray("&q=старый") << "" << false;
        QTest::newRow("deleted") << QByteArray("&q=удалён") << "" << false;
        QTest::newRow("nothing") << QByteArray("&q=никогда") << "" << false;
        QTest::newRow("unknown before") << QByteArray("&q=прив&before=nothing") << "!404" << false;
    }
    void searchInAChat() {
        QFETCH(QByteArray, keys);
        QFETCH(QString, expected);
        QFETCH(bool, more);
        // Static, so that the lambda below can read it without capturing it. The position of a
        // text is the message number used in the rows.
        static const QStringList texts = {
            QStringLiteral("Привет всем"),
            QStringLiteral("ПРИВЕТСТВУЮ"),
            QStringLiteral("превед"),
            QStringLiteral("скидка 50%"),
            QStringLiteral("500 руб. axb"),
            QStringLiteral("a_b и ab"),
            QStringLiteral("цитата \"в кавычках\""),
            QStringLiteral("ок"),
            QStringLiteral("Ёлка"),
            QStringLiteral("да, привет!"),
            QStringLiteral("старый текст"),
            QStringLiteral("удалённое"),
        };
        // Runs once, for the first row. The edit and the deletion come after all the posts, so the
        // search is asked about a chat whose stored texts have already changed.
        static const auto setup = [this] {
            const QString group = createGroup(*_http, _ann, {_bob.id});
            QStringList ids;
            for (const QString& text : texts) {
                ids.append(
                    str(_http->post("/api/messages", messageBody(group, "group", text), _ann.token)
                            .json["message"]["id"]));
            }
            // In another chat: never found here.
            _http->post("/api/messages", messageBody(_group, "group", "привет"), _ann.token);
            _http->put("/api/messages/" + ids[10].toUtf8(), {{"text", "новый привет"}}, _ann.token);
            _http->del("/api/messages/" + ids[11].toUtf8(), _ann.token);
            return std::make_pair(group, ids);
        }();
        const auto& [group, ids] = setup;
        // The only placeholder that the rows of this test use.
        keys.replace("#9", ids[9].toUtf8());
        // Ann wrote all the messages and Bob searches: being in the group is enough.
        const Reply r = _http->get(historyPath(group, "group") + keys, _bob.token);
        if (expected.startsWith(QLatin1Char('!'))) {
            QCOMPARE(r.status, expected.mid(1).toInt());
            QVERIFY(!r.error().isEmpty());
            return;
        }
        QCOMPARE(r.status, 200);
        QStringList found;
        // A message from another chat has no position in the list and would show up as -1, so a
        // leak between chats fails the comparison.
        for (const Json& m : r.json["messages"])
            found.append(QString::number(ids.indexOf(str(m["id"]))));
        QCOMPARE(found.join(QLatin1Char(' ')), expected);
        // The expected echo is worked out from the row itself: the leading "&" is dropped, the
        // value decoded and then lower-cased, as the server gives back the query it searched for.
        const QString asked = QUrlQuery(QString::fromUtf8(keys.mid(1)))
                                  .queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
        QCOMPARE(str(r.json["q"]), asked.toLower());
        // The default is the opposite of what is expected, so an answer without the key fails for
        // either value.
        QCOMPARE(r.json.value("more", !more), more);
    }

    // Without a query the answer is the history as before, so a client tells the two apart.
    void emptySearchIsTheHistory() {
        const Reply r = _http->get(historyPath(_group, "group") + "&q=", _ann.token);
        QCOMPARE(r.status, 200);
        QVERIFY(!r.json.contains("q"));
        QCOMPARE(r.json["messages"].size(),
                 _http->get(historyPath(_group, "group"), _ann.token).json["messages"].size());
    }

    void accessRules_data() {
        // The chat ids here are names that accessRules replaces with real ids of the accounts and
        // the group.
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
        // Cat may use this chat, as the next row shows, so the 400 comes from the type alone.
        QTest::newRow("unknown chat type") << "cat_ann"
                                           << "channel" << 400;
        QTest::newRow("own private chat") << "cat_ann"
                                          << "private" << 200;
    }
    void accessRules() {
        QFETCH(QString, chatId);
        QFETCH(QString, chatType);
        QFETCH(int, status);
        // The two names for the chat of Cat and Ann differ only in order: "cat_ann" is the id as
        // privateChatId builds it, while "cat_ann_reversed" puts the larger id first. The server
        // must refuse the second, or one pair of people could have two separate chats.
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
        // Reading and posting follow the same rule; only success differs, 200 for a read and 201
        // for a created message.
        QCOMPARE(post.status, status == 200 ? 201 : status);
        if (status != 200) {
            QVERIFY(!read.error().isEmpty());
            QVERIFY(!post.error().isEmpty());
        }
    }

    void postRefusals_data() {
        // "G" in a body stands for the shared group's id, which postRefusals puts in before
        // sending.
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
        // An optional field of the wrong type is refused, not dropped without a word.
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
            // Set first, so that the text stays valid when the long value goes into another key;
            // when the key is "text" itself, the next line overwrites it.
            body["text"] = "x";
            body[key] = text;
            return QByteArray::fromStdString(body.dump());
        };
        // Exactly the longest text that is stored: the rows below send 10000 letters for a 201 and
        // 10001 for a 413.
        const std::string longest(10000, 'x');
        QTest::newRow("text at the limit") << withText(longest) << 201;
        QTest::newRow("text over the limit") << withText(longest + "y") << 413;
        QTest::newRow("quote over the limit") << withText(longest + "y", "reply_text") << 413;
        // These 10000 letters take 20000 bytes in UTF-8, so the limit must count characters, not
        // bytes.
        QTest::newRow("cyrillic text at the limit")
            << withText(QString(10000, QChar(0x44F)).toStdString()) << 201;
        // A name that is too long is a bad field, 400, while a text or quote that is too long is
        // 413.
        QTest::newRow("sender_name over 200")
            << withText(std::string(201, 'n'), "sender_name") << 400;
    }

    void postRefusals() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // The quotes are part of what is replaced, so a letter G inside a longer value would stay
        // as it is.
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

        // Bob belongs to the group and can read the message, so the 403 is about authorship, not
        // access to the chat.
        const Reply foreignEdit = _http->put(path, {{"text", "чужое"}}, _bob.token);
        QCOMPARE(foreignEdit.status, 403);
        QVERIFY(!foreignEdit.error().isEmpty());
        QCOMPARE(_http->del(path, _bob.token).status, 403);
        QCOMPARE(_http->put(path, {{"text", 5}}, _ann.token).status, 400);

        const Reply edited = _http->put(path, {{"text", "исправлено"}}, _ann.token);
        QCOMPARE(edited.status, 200);
        QCOMPARE(edited.json["message"]["edited"].get<int>(), 1);
        // The history runs oldest first and this message was the latest post in the group, so it
        // is the last element.
        Json last = _http->get(historyPath(_group, "group"), _bob.token).json["messages"].back();
        QCOMPARE(str(last["text"]), QStringLiteral("исправлено"));
        QCOMPARE(last["edited"].get<int>(), 1);

        // An empty text is a valid edit: the client sends one to blank a message.
        QCOMPARE(_http->put(path, {{"text", ""}}, _ann.token).status, 200);

        QCOMPARE(_http->del(path, _ann.token).status, 200);
        // Earlier messages remain in the group, so there is still a last one to look at; it must
        // no longer be the deleted one.
        last = _http->get(historyPath(_group, "group"), _bob.token).json["messages"].back();
        QVERIFY(str(last["id"]) != str(posted.json["message"]["id"]));
        // The author gets 404 for a message that is gone, on a repeated deletion as on an edit.
        QCOMPARE(_http->del(path, _ann.token).status, 404);
        QCOMPARE(_http->put(path, {{"text", "x"}}, _ann.token).status, 404);
    }

    // The empty text blanks a message (the client sends it so); blanks alone are refused,
    // as they are for a post.
    void editToBlanksIsRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("spaces") << QStringLiteral("   ");
        QTest::newRow("line breaks and tabs") << QStringLiteral("\n\t\r\n");
        // Blank means Unicode white space as well: a check for ASCII spaces alone would let these
        // two characters through.
        QTest::newRow("no-break spaces") << QStringLiteral("\u00a0\u3000");
    }
    void editToBlanksIsRefused() {
        QFETCH(QString, text);
        const Reply posted =
            _http->post("/api/messages", messageBody(_group, "group", "остаётся"), _ann.token);
        QCOMPARE(posted.status, 201);
        const QByteArray path = "/api/messages/" + str(posted.json["message"]["id"]).toUtf8();
        const Reply r = _http->put(path, {{"text", text.toStdString()}}, _ann.token);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.error(), QStringLiteral("Сообщение не может быть пустым."));
        // The refusal must leave no trace in the stored message: neither the new text nor the
        // edited mark.
        const Json last =
            _http->get(historyPath(_group, "group"), _bob.token).json["messages"].back();
        QCOMPARE(str(last["text"]), QStringLiteral("остаётся"));
        // The default of 1 makes a missing key fail as well.
        QCOMPARE(last.value("edited", 1), 0);
    }

    void everythingSurvivesRestart() {
        ServerProcess first;
        Account ann, bob;
        QString group, messageId;
        {
            QVERIFY(first.start());
            Http http(first);
            // The address and password are given here, and not left to the helper, because the
            // test signs in with them again after the restart.
            ann = registerAccount(http, QStringLiteral("Анна"), "ann@restart.test", "pw-ann");
            bob = registerAccount(http, QStringLiteral("Борис"));
            http.put("/api/users/profile", {{"status", "жду"}}, ann.token);
            http.post("/api/friends/request", {{"to_id", bob.id.toStdString()}}, ann.token);
            group = createGroup(http, ann, {bob.id}, QStringLiteral("Навсегда"));
            const Reply m =
                http.post("/api/messages", messageBody(group, "group", "сохрани меня"), bob.token);
            messageId = str(m.json["message"]["id"]);
            QVERIFY(!messageId.isEmpty());
            // The first server has to be down before the second opens the same database.
            first.stop();
        }
        ServerProcess second(first.databaseArguments());
        QVERIFY(second.start());
        Http http(second);
        // The old session still works and a new sign-in with the same password too.
        const Reply me = http.get("/api/users/me", ann.token);
        // The token was issued by the first process, so sessions must be kept in the database and
        // not in memory.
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

    // A database from before the text index: the upgrade indexes the messages it holds, and
    // later changes are followed.
    void upgradeIndexesStoredMessages() {
        ServerProcess first;
        QVERIFY(first.start());
        Account ann;
        QString group;
        {
            Http http(first);
            ann = registerAccount(http, QStringLiteral("Анна"));
            group = createGroup(http, ann, {});
            for (const char* text : {"Старое ПИСЬМО", "другое"})
                QCOMPARE(
                    http.post("/api/messages", messageBody(group, "group", text), ann.token).status,
                    201);
            first.stop();
        }
        {
            QSqlDatabase db = openStoredDatabase(first, QStringLiteral("older"));
            QVERIFY(db.isOpen());
            // Takes the database back to the state before the index. On PostgreSQL that is one
            // index; on SQLite the index is a table kept up to date by three triggers, and these
            // go before the table they serve.
            const QStringList undo =
                first.usesPostgres()
                    ? QStringList{QStringLiteral("DROP INDEX messages_text_trigrams")}
                    : QStringList{QStringLiteral("DROP TRIGGER message_words_added"),
                                  QStringLiteral("DROP TRIGGER message_words_removed"),
                                  QStringLiteral("DROP TRIGGER message_words_changed"),
                                  QStringLiteral("DROP TABLE message_words")};
            // The version goes back last. Without it the next start would take the schema for
            // current and would not build the index again.
            for (const QString& statement :
                 undo + QStringList{QStringLiteral("UPDATE schema_version SET version = 5")})
                QVERIFY2(QSqlQuery(db).exec(statement), qPrintable(statement));
            db.close();
        }
        // Qt wants no live handle to a connection when it is removed; the block above ends so that
        // `db` is gone by now.
        QSqlDatabase::removeDatabase(QStringLiteral("older"));
        ServerProcess second(first.databaseArguments());
        QVERIFY(second.start());
        Http http(second);
        const auto found = [&](const QByteArray& query) {
            const Reply r = http.get(historyPath(group, "group") + "&q=" + query, ann.token);
            QStringList texts;
            for (const Json& m : r.json["messages"])
                texts.append(str(m["text"]));
            return texts;
        };
        // A lower-case part of a word finds the upper-case one in a message stored before the
        // upgrade, so the old rows were indexed too.
        QCOMPARE(found("письм"), QStringList{QStringLiteral("Старое ПИСЬМО")});
        QCOMPARE(http.post("/api/messages", messageBody(group, "group", "новое письмо"), ann.token)
                     .status,
                 201);
        // The post made after the upgrade is found as well: the index follows new messages, and is
        // not only filled once.
        QCOMPARE(found("письм"),
                 (QStringList{QStringLiteral("Старое ПИСЬМО"), QStringLiteral("новое письмо")}));
    }

    // Posts keep coming on eight connections when the server is killed: every post that
    // was answered is stored, as it was answered.
    // A post is acknowledged once its batch has committed; with the log synced at each
    // commit, a power loss cannot take it back.
    // On PostgreSQL a database whose default answers commits before they are flushed is
    // raised back to synchronous commits for the server's connection.
    void commitsAreSyncedToTheDisk() {
        TestStore store;
        if (!store.postgresName().isEmpty()) {
            // Set before the store is opened, because the default of a database applies to
            // sessions that start afterwards. The "on" read below can then only come from the
            // store's own connection.
            QVERIFY(test_database::runOnCluster(
                QStringLiteral("ALTER DATABASE %1 SET synchronous_commit = off")
                    .arg(store.postgresName())));
            Database& db = store.open();
            QSqlQuery commit = SqlQuery::direct(db.connection(), "SHOW synchronous_commit");
            QVERIFY(commit.next());
            QCOMPARE(commit.value(0).toString(), QStringLiteral("on"));
            // Waiting for a commit to be flushed means little if the whole server has flushing
            // turned off, so both settings are checked.
            QSqlQuery fsync = SqlQuery::direct(db.connection(), "SHOW fsync");
            QVERIFY(fsync.next());
            QCOMPARE(fsync.value(0).toString(), QStringLiteral("on"));
            return;
        }
        Database& db = store.open();
        SqlQuery mode(db.connection(), QStringLiteral("PRAGMA journal_mode"));
        QVERIFY(mode.exec().next());
        QCOMPARE(mode.text(0), QStringLiteral("wal"));
        SqlQuery sync(db.connection(), QStringLiteral("PRAGMA synchronous"));
        QVERIFY(sync.exec().next());
        // In WAL mode this level syncs the log at every commit; at 1 (NORMAL) the log is synced
        // only around checkpoints, and the latest commits could be lost with the power.
        QCOMPARE(sync.integer(0), 2); // FULL
    }

    void acknowledgedPostsSurviveAKill() {
        ServerProcess server;
        QVERIFY(server.start());
        Http http(server);
        const Account ann = registerAccount(http, QStringLiteral("Анна"));
        const QString group = createGroup(http, ann, {});
        Posters posters;
        QVERIFY(posters.open(server.port(), 8));
        // The number in the text makes every post different, so a record stored under the wrong id
        // would show in the comparison.
        const auto post = [&](int n) {
            return postRequest(group, QStringLiteral("до сбоя %1").arg(n), ann.token);
        };
        QVERIFY(waitUntil(
            [&] {
                posters.step(post);
                // 300 answers over eight connections: about 37 turns each, so the kill comes in
                // the middle of steady traffic and not after the first batch.
                return posters.acknowledged.size() >= 300;
            },
            30000));
        server.kill();
        posters.drain(); // answers already on their way count too
        // Only answered posts are judged. One still in flight at the kill may have been stored or
        // not; both are allowed, so its absence from the counters is no failure.
        QCOMPARE(posters.refused + posters.other, 0);

        // The same object starts again on its own database, as after a crash, with no orderly stop
        // in between.
        QVERIFY(server.start());
        Http again(server);
        const Json history = again.get(historyPath(group, "group"), ann.token).json["messages"];
        std::map<std::string, Json> stored;
        for (const Json& record : history)
            stored[record["id"].get<std::string>()] = record;
        // The check goes one way: each acknowledged post must be stored. Extra stored ones are
        // those whose answers the kill cut off.
        for (const auto& [id, record] : posters.acknowledged) {
            QVERIFY2(stored.count(id), id.c_str());
            QCOMPARE(QByteArray::fromStdString(stored[id].dump()),
                     QByteArray::fromStdString(record.dump()));
        }
    }

    // The database may not grow past a limit, so commits start to fail while posts keep
    // coming together. Each post is either stored, answered 201 and announced, or refused
    // with a 507 that says the disk is full, and nowhere to be found: a failed transaction
    // fails every post in it. The log says it once, not once per refusal.
    void failedCommitFailsEveryPostInIt() {
        if (test_database::postgres())
            QSKIP("the file size limit holds the server's own SQLite file; PostgreSQL writes "
                  "from its own processes");
        ServerProcess limited;
        limited.setChildSetup([] {
            // Writes past the limit fail (EFBIG) instead of ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit are the same, and the limit holds for each file on its own, not
            // for their sum. Both it and the ignored signal pass on to the program that the child
            // process runs.
            const rlimit limit{kFileLimit, kFileLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        QVERIFY(limited.start());
        Http http(limited);
        const Account ann = registerAccount(http, QStringLiteral("Анна"));
        const QString group = createGroup(http, ann, {});
        WsPeer listener;
        QVERIFY(listener.open(limited.wsUrl("/ws/chat/" + group), ann.token));
        listener.join(ann.id);
        // The join has no answer: a first post shows that the listener is in.
        const Reply probe =
            http.post("/api/messages", messageBody(group, "group", "проба"), ann.token);
        QCOMPARE(probe.status, 201);
        QVERIFY(listener.next("new_message"));
        // The probe's event is dropped, so that from here on frame i belongs to post i.
        listener.frames.clear();

        Posters posters;
        QVERIFY(posters.open(limited.port(), 8));
        // About 40 KB each, so that a few turns' worth fill the log up to the limit.
        const QString text(10000, QChar(0x44F));
        // The text is also sent as its own quote: 10000 letters of two bytes are 20000 bytes,
        // twice that with the quote.
        const auto post = [&](int) { return postRequest(group, text, ann.token, text); };
        // 200 of them are eight times what the limit lets in.
        QVERIFY(waitUntil(
            [&] {
                posters.step(post);
                // Sixteen refusals are on average two for each connection, enough to see that
                // failures go on and are still logged once. The cap of 200 ends a run in which
                // nothing fails; the check for refusals further down then reports it.
                return posters.refused >= 16 || posters.sent() >= 200;
            },
            30000));
        // Every post must be settled before anything is counted: a late 201 would be stored but
        // missing from the acknowledged ones.
        QVERIFY(waitUntil([&] { return posters.allAnswered(); }));
        QCOMPARE(posters.other, 0);
        // Still serving.
        QCOMPARE(http.get("/api/users/me", ann.token).status, 200);
        // Events go out before the close: once it is in, the listener has them all.
        limited.stop();
        QVERIFY(listener.waitClosed());

        // A second process without the file limit reads the same database, so what it returns was
        // really stored and is not something the first one held in memory.
        ServerProcess again(limited.databaseArguments());
        QVERIFY(again.start());
        Http reader(again);
        Json history = reader.get(historyPath(group, "group"), ann.token).json["messages"];
        // The probe was the first post in the group and the history runs oldest first. Posters
        // never sent it, so it has to go before the sizes are compared.
        history.erase(history.begin()); // the probe
        // Equal sizes here, with each stored id found among the acknowledged ones below, make the
        // two sets the same: no refused post was stored and no accepted one is missing.
        QCOMPARE(history.size(), posters.acknowledged.size());
        // One event for each stored message: a post whose commit failed must not have been
        // announced to the room.
        QCOMPARE(listener.frames.size(), history.size());
        for (size_t i = 0; i < history.size(); ++i) {
            const std::string id = history[i]["id"].get<std::string>();
            QVERIFY2(posters.acknowledged.count(id), id.c_str());
            QCOMPARE(QByteArray::fromStdString(history[i].dump()),
                     QByteArray::fromStdString(posters.acknowledged[id].dump()));
            // Compared position by position, so events must also have gone out in the order of the
            // history.
            QCOMPARE(QByteArray::fromStdString(listener.frames[i]["message"].dump()),
                     QByteArray::fromStdString(history[i].dump()));
        }
        // Without at least one success and one refusal the comparisons above could pass while
        // showing nothing.
        QVERIFY(!posters.acknowledged.empty());
        QVERIFY(posters.refused > 0);
        // At least one refusal happened, normally sixteen or more, but the state of the disk is
        // logged once.
        QCOMPARE(limited.log().count("the disk is full"), 1);
        QVERIFY(!limited.log().contains("internal error"));
    }
};

// Supplies a main() that runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
