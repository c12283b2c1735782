// Bad input of every kind gets a clear 4xx JSON answer, and the server stays up.

#include "http/api_dispatcher.h"
#include "http/json_shape.h"
#include "storage/storage_error.h"
#include "support/raw_http.h"
#include "support/server_harness.h"

#include <QTcpSocket>
#include <QTest>
#include <cerrno>
#include <sqlite3.h>

using namespace harness;

namespace {

// {"0":0,"1":0,...,"zz":0,...}: as many short keys as fit in just under 1 MiB (~110,000).
QByteArray manyKeys() {
    // The first pair is written outside the loop so that each later one can start with a comma.
    QByteArray body = "{\"0\":0";
    // At these counts a key has at most four base-36 digits, so a pair adds at most 9 bytes. The
    // loop can end at 1,048,568 bytes at the latest, and the closing brace makes 1,048,569, still
    // under 1 MiB, so the body is refused for its keys and not for its size.
    for (int i = 1; body.size() < 1024 * 1024 - 16; ++i)
        body += ",\"" + QByteArray::number(i, 36) + "\":0";
    return body + "}";
}

} // namespace

// The slots that send requests share one server process and Ann's account. Several of them end by
// checking that the server still runs or still answers, since a crash might otherwise only show up
// in a later slot. The limit and storage fault slots call JsonShape, StorageError and
// ApiDispatcher directly in the test process.
class TestRobustness : public QObject {
    Q_OBJECT

private:
    ServerProcess _server;
    std::unique_ptr<Http> _http;
    Account _ann;

    // Checks what a refusal must have: the status, a JSON content type (a charset may follow it)
    // and a non-empty error text. A failed check returns from this helper only. The test is marked
    // as failed, but the calling slot runs on.
    void expectError(const Reply& r, int status) {
        QCOMPARE(r.status, status);
        QVERIFY2(r.contentType.startsWith("application/json"), r.contentType.constData());
        QVERIFY2(!r.error().isEmpty(), r.raw.left(200).constData());
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_server.start());
        _http = std::make_unique<Http>(_server);
        _ann = registerAccount(*_http, QStringLiteral("Анна"));
        QVERIFY(!_ann.id.isEmpty());
    }

    void malformedBodies_data() {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        // The id "x" in two of the paths belongs to nothing, which is why those endpoints may
        // answer 404 instead of 400.
        const QList<QPair<QByteArray, QByteArray>> endpoints{
            {"POST", "/api/auth/register"},    {"POST", "/api/auth/login"},
            {"PUT", "/api/users/profile"},     {"POST", "/api/friends/request"},
            {"PUT", "/api/friends/request/x"}, {"POST", "/api/groups"},
            {"POST", "/api/messages"},         {"PUT", "/api/messages/x"}};
        // Crossed with the 8 endpoints, the 11 bodies make 88 rows. The labels matter: the test
        // looks for "deep " and "keys" in the row name to decide which error text to expect. The
        // deep bodies stay well under 1 MiB: "deep objects" is 60,000 times 5 opening bytes plus
        // 60,000 closing ones, or 360,000.
        const QList<QPair<const char*, QByteArray>> bodies{
            {"empty", ""},
            {"not json", "hello"},
            {"truncated", "{\"name\":"},
            {"array", "[1,2]"},
            {"number", "42"},
            {"invalid utf-8", "{\"name\":\"\xff\xfe\"}"},
            {"deep nesting", QByteArray(100000, '[') + QByteArray(100000, ']')},
            // A value is built and copied for the first key before the second is read.
            {"deep under a key", "{\"name\":" + QByteArray(60000, '[') + QByteArray(60000, ']') +
                                     ",\"email\":\"a@b.c\"}"},
            {"deep objects",
             QByteArray(60000, '{').replace("{", "{\"a\":") + QByteArray(60000, '}')},
            {"110,000 keys", manyKeys()},
            {"wrong types", R"({"name":[],"email":{},"password":1,"to_id":2,"accept":"no",)"
                            R"("members":7,"chat_id":true,"chat_type":null,"text":[]})"}};
        for (const auto& [verb, path] : endpoints) {
            for (const auto& [label, body] : bodies)
                QTest::addRow("%s %s: %s", verb.constData(), path.constData(), label)
                    << verb << path << body;
        }
    }
    void malformedBodies() {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        // Sent with a valid token, so that an endpoint that needs a login does not refuse the
        // request before it looks at the body.
        const Reply r = _http->send(verb, path, body, _ann.token);
        QVERIFY2(r.status >= 400 && r.status < 500, QByteArray::number(r.status).constData());
        // An unknown request id or message id may be found missing before the body is read.
        expectError(r, r.status == 404 ? 404 : 400);
        // Shapes the parser must never meet are refused for what they are.
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        // The wording is checked for a 400 only, because a 404 may have been decided without
        // reading the body. It must name the nesting, not just call the JSON invalid.
        if (r.status == 400 && tag.contains(QLatin1String("deep ")))
            QVERIFY2(r.error().contains(QStringLiteral("вложенность")), qPrintable(r.error()));
        if (r.status == 400 && tag.contains(QLatin1String("keys")))
            QVERIFY2(r.error().contains(QStringLiteral("ключей")), qPrintable(r.error()));
        // An answer alone does not prove survival: the process could fail just after sending it.
        QVERIFY(_server.isRunning());
    }

    // Calls the check directly, without the server. Each limit is tried at its exact value, which
    // must pass, and one above it, which must not.
    void jsonShapeLimits_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("fault");
        // nested(3) gives "[[[]]]", three levels with nothing inside.
        const auto nested = [](int depth) {
            return QByteArray(depth, '[') + QByteArray(depth, ']');
        };
        // keys(2) gives {"0":{"a":1},"1":{"a":1}}. Each value is an object with a key of its own,
        // so a counter that mixed inner keys with outer ones would report a fault at the limit
        // already.
        const auto keys = [](int count) {
            QByteArray text = "{";
            for (int i = 0; i < count; ++i)
                text += (i ? ",\"" : "\"") + QByteArray::number(i) + "\":{\"a\":1}";
            return text + "}";
        };
        const int none = int(JsonShape::Fault::None);
        const int deep = int(JsonShape::Fault::TooDeep);
        const int many = int(JsonShape::Fault::TooManyKeys);
        QTest::newRow("at the depth limit") << nested(JsonShape::kMaxDepth) << none;
        QTest::newRow("one level deeper") << nested(JsonShape::kMaxDepth + 1) << deep;
        // A thousand groups side by side, each one level short of the limit, inside one outer
        // array. The depth must go down again at each closing bracket. There are no commas between
        // the groups, so the check must judge the shape without requiring valid JSON.
        QTest::newRow("siblings are not depth")
            << QByteArray("[") + nested(JsonShape::kMaxDepth - 1).repeated(1000) + "]" << none;
        // The escaped quote in the middle must not end the string, or the thousand braces after it
        // would be counted as open objects.
        QTest::newRow("brackets inside strings")
            << "[\"" + QByteArray(1000, '[') + "\\\"" + QByteArray(1000, '{') + "\"]" << none;
        QTest::newRow("at the key limit") << keys(JsonShape::kMaxKeysPerObject) << none;
        QTest::newRow("one key more") << keys(JsonShape::kMaxKeysPerObject + 1) << many;
        // The object has one key. The thousand colons belong to its string value and must not
        // count as more.
        QTest::newRow("colons inside strings")
            << "{\"a\":\"" + QByteArray(1000, ':') + "\"}" << none;
        // Three objects, each exactly at the limit, exceed it only if their keys are added up. The
        // final "{}" takes the place after the last comma.
        QTest::newRow("keys of nested objects counted apart")
            << "[" + (keys(JsonShape::kMaxKeysPerObject) + ",").repeated(3) + "{}]" << none;
    }
    void jsonShapeLimits() {
        QFETCH(QByteArray, text);
        QFETCH(int, fault);
        // The length is passed explicitly, and the result is compared as an int because the data
        // column holds ints.
        QCOMPARE(int(JsonShape::check(std::string_view(text.constData(), size_t(text.size())))),
                 fault);
    }

    void unknownPathsAndMethods_data() {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        // A path the API does not know gives 404, while a known path with a verb it does not take
        // gives 405. That goes for "/api/messages/x" too: PATCH is refused for the method,
        // although no message "x" exists.
        QTest::newRow("unknown api") << QByteArray("GET") << QByteArray("/api/nothing") << 404;
        QTest::newRow("root") << QByteArray("GET") << QByteArray("/") << 404;
        QTest::newRow("trailing slash") << QByteArray("GET") << QByteArray("/api/users/") << 404;
        QTest::newRow("empty id") << QByteArray("DELETE") << QByteArray("/api/messages/") << 404;
        QTest::newRow("too deep") << QByteArray("GET") << QByteArray("/api/users/me/x") << 404;
        QTest::newRow("wrong method") << QByteArray("DELETE") << QByteArray("/api/users") << 405;
        QTest::newRow("patch") << QByteArray("PATCH") << QByteArray("/api/messages/x") << 405;
        QTest::newRow("post version") << QByteArray("POST") << QByteArray("/api/version") << 405;
        QTest::newRow("cyrillic path")
            << QByteArray("GET") << QByteArray("/api/%D0%BF%D1%83%D1%82%D1%8C") << 404;
    }
    void unknownPathsAndMethods() {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        // The token is valid, so the path and the verb are what decide the answer.
        expectError(_http->send(verb, path, {}, _ann.token), status);
    }

    void oversizedBodies_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("status");
        // Just under the limit is read (and refused for what it says, not for its size).
        QTest::newRow("under 1 MiB") << qsizetype(1024 * 1024 - 64) << 401;
        QTest::newRow("just over 1 MiB") << qsizetype(1024 * 1024 + 1) << 413;
        QTest::newRow("4 MiB") << qsizetype(4 * 1024 * 1024) << 413;
    }
    void oversizedBodies() {
        QFETCH(qsizetype, size);
        QFETCH(int, status);
        QByteArray body = "{\"email\":\"a@b.c\",\"password\":\"";
        // Pads the password until the body has exactly the wanted size; the 2 stands for the
        // closing quote and brace. The opening part is 29 bytes, so the row of 1,048,577 bytes
        // gets 1,048,546 letters.
        body += QByteArray(size - body.size() - 2, 'x') + "\"}";
        QCOMPARE(body.size(), size);
        expectError(_http->send("POST", "/api/auth/login", body), status);
        // A refused upload must not keep the next request from being answered.
        QCOMPARE(_http->get("/api/version").status, 200);
    }

    void garbageOnTheWire() {
        // The first entry is given its length because it contains zero bytes, at which a plain C
        // string would end. The others are text that resembles HTTP more and more, up to a proper
        // request line with a negative length.
        for (const QByteArray& raw :
             {QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
              QByteArray("NONSENSE\r\n\r\n"), QByteArray("GET /api/version HTTP/9.9\r\n\r\n"),
              QByteArray("POST /api/auth/login HTTP/1.1\r\nContent-Length: -5\r\n\r\n")}) {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), _server.port());
            QVERIFY(socket.waitForConnected(5000));
            socket.write(raw);
            socket.flush();
            // The result is ignored on purpose: the server may close the connection or wait for
            // more input. The wait gives it up to 300 ms to deal with the bytes before the next
            // socket is opened.
            waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 300);
        }
        QVERIFY(_server.isRunning());
        QCOMPARE(_http->get("/api/version").status, 200);
    }

    void realtimeGarbageAfterJoin() {
        const QString group = createGroup(*_http, _ann, {});
        WsPeer peer;
        QVERIFY(peer.open(_server.wsUrl("/ws/voice/" + group + "_voice"), _ann.token));
        peer.join(_ann.id);
        // The join must have been accepted before the garbage starts. Otherwise the first bad
        // frame would be judged as the join and close the connection.
        QVERIFY(peer.next("participants"));
        // The six frames go from no JSON at all, through JSON of the wrong shape, to proper
        // signals whose "to" is missing or is not a string. The fourth has its deep value before
        // its type.
        for (const QString& frame :
             {QStringLiteral("not json"), QStringLiteral("[]"), QStringLiteral("{\"type\":5}"),
              "{\"to\":" + QString(60000, '[') + QString(60000, ']') + ",\"type\":\"signal\"}",
              QStringLiteral("{\"type\":\"signal\"}"),
              QStringLiteral("{\"type\":\"signal\",\"to\":[]}")}) {
            peer.sendRaw(frame);
        }
        // Still in the room: a signal to oneself comes back with "from" set.
        peer.send({{"type", "signal"}, {"to", _ann.id.toStdString()}, {"candidate", nullptr}});
        // Frames on one connection arrive in the order they were sent, so an answer to this one
        // shows that the six before it neither closed the socket nor removed Ann from the room.
        const auto echo = peer.next("signal");
        QVERIFY(echo);
        QCOMPARE(str((*echo)["from"]), _ann.id);
        QVERIFY(!peer.closed);
    }

    void logHasOneLinePerRequestWithoutSecrets() {
        // The search text is percent-encoded in the query. The log may show the path but nothing
        // after the question mark.
        const Reply r = _http->get("/api/users?q=%D1%81%D0%B5%D0%BA%D1%80%D0%B5%D1%82", _ann.token);
        QCOMPARE(r.status, 200);
        // The log comes from another process and may lag behind the answer, so the line is waited
        // for before the copy below is taken.
        QVERIFY(waitUntil([&] { return _server.log().contains("GET /api/users 200"); }));
        const QByteArray log = _server.log();
        QVERIFY(!log.contains(_ann.token));
        QVERIFY(!log.contains("q="));
        // Covers the whole log held so far, not just this request, so an internal error caused by
        // an earlier slot would show here too.
        QVERIFY(!log.contains(" 500 "));
        for (const QByteArray& line : log.split('\n')) {
            // Splitting after the last newline leaves an empty piece, which is not a log line.
            if (line.isEmpty())
                continue;
            // METHOD PATH STATUS DURATION ms
            const QList<QByteArray> parts = line.split(' ');
            // A line such as "GET /api/users 200 3 ms" splits into exactly five parts. An
            // unescaped space in a path or any extra detail would make more.
            QVERIFY2(parts.size() == 5 && parts[4] == "ms", line.constData());
        }
    }

    void storageFaultsAreNamed_data() {
        QTest::addColumn<int>("sqliteCode");
        QTest::addColumn<int>("systemErrno");
        QTest::addColumn<int>("status");
        // Where errno is 0, the SQLite code has to decide alone. SQLITE_IOERR_WRITE says too
        // little by itself, and the system error settles it: ENOSPC gives 507, EROFS gives 503 and
        // EIO gives 500.
        QTest::newRow("database full") << SQLITE_FULL << 0 << 507;
        QTest::newRow("write: no space") << SQLITE_IOERR_WRITE << ENOSPC << 507;
        QTest::newRow("write: quota") << SQLITE_IOERR_WRITE << EDQUOT << 507;
        QTest::newRow("write: file too large") << SQLITE_IOERR_WRITE << EFBIG << 507;
        QTest::newRow("read-only database") << SQLITE_READONLY << 0 << 503;
        // An extended code of SQLITE_READONLY, which must be treated like the plain one.
        QTest::newRow("moved away") << SQLITE_READONLY_DBMOVED << 0 << 503;
        QTest::newRow("write: read-only file system") << SQLITE_IOERR_WRITE << EROFS << 503;
        QTest::newRow("open: no permission") << SQLITE_CANTOPEN << EACCES << 503;
        QTest::newRow("write: device fault") << SQLITE_IOERR_WRITE << EIO << 500;
        // A broken constraint says nothing about the disk or its permissions, so it stays a
        // general internal error.
        QTest::newRow("constraint") << SQLITE_CONSTRAINT << 0 << 500;
    }
    void storageFaultsAreNamed() {
        QFETCH(int, sqliteCode);
        QFETCH(int, systemErrno);
        QFETCH(int, status);
        // Follows the path of a real fault without needing a full disk: the codes become a kind,
        // the kind travels in the exception, and failure() turns the exception into a response.
        const StorageError error("commit failed", StorageError::kindOf(sqliteCode, systemErrno));
        const HttpResponse r = ApiDispatcher::failure(std::make_exception_ptr(error));
        QCOMPARE(r.status, status);
        const QString message =
            QString::fromStdString(Json::parse(r.body.toStdString()).value("error", std::string()));
        // The user must be told which of the three cases it is: no space left, read-only storage,
        // or an internal error. The status picks the phrase to look for.
        const QString expected = status == 507 ? QStringLiteral("закончилось место")
                                 : status == 503 ? QStringLiteral("только для чтения")
                                                 : QStringLiteral("Внутренняя ошибка");
        QVERIFY2(message.contains(expected), qPrintable(message));
    }

    void postgresFaultsAreNamed_data() {
        // SQLSTATE codes are five-character strings, not numbers: "08006" would lose its leading
        // zero as an int.
        QTest::addColumn<QString>("sqlState");
        QTest::addColumn<int>("status");
        QTest::newRow("disk full") << QStringLiteral("53100") << 507;
        QTest::newRow("read-only transaction") << QStringLiteral("25006") << 503;
        QTest::newRow("unique violation") << QStringLiteral("23505") << 500;
        QTest::newRow("connection failure") << QStringLiteral("08006") << 500;
    }
    void postgresFaultsAreNamed() {
        QFETCH(QString, sqlState);
        QFETCH(int, status);
        const StorageError error("commit failed", StorageError::kindOfState(sqlState));
        // Only the status is checked here. The error goes through the same failure() whose wording
        // storageFaultsAreNamed checks.
        QCOMPARE(ApiDispatcher::failure(std::make_exception_ptr(error)).status, status);
    }

    // No database keeps a NUL inside a text: such a post is refused for what it is, and the
    // honest posts that arrive with it, committed in the same batch, are stored all the same.
    void textsWithANulAreRefusedAlone() {
        // A group of its own, so that the history at the end can be counted exactly.
        const QString group = createGroup(*_http, _ann, {});
        const auto post = [&](const std::string& text) {
            return rawRequest("POST", "/api/messages", _ann.token,
                              QByteArray::fromStdString(Json{
                                  {"chat_id", group.toStdString()},
                                  {"chat_type", "group"},
                                  {"sender_name", "a"},
                                  {"text", text}}.dump()));
        };
        // Three connections let the three posts be under way together, with the bad one sent
        // between the good ones.
        RawConnection honest, hostile, after;
        QVERIFY(honest.open(_server.port()));
        QVERIFY(hostile.open(_server.port()));
        QVERIFY(after.open(_server.port()));
        honest.send(post("до"));
        // The explicit length of 3 keeps the NUL and the "b". Built from the literal alone, the
        // string would end after "a".
        hostile.send(post(std::string("a\0b", 3)));
        after.send(post("после"));
        QVERIFY(waitUntil([&] {
            return !honest.answers().empty() && !hostile.answers().empty() &&
                   !after.answers().empty();
        }));
        QCOMPARE(honest.answers()[0].status, 201);
        QCOMPARE(after.answers()[0].status, 201);
        QCOMPARE(hostile.answers()[0].status, 400);
        QVERIFY(QString::fromUtf8(hostile.answers()[0].body).contains(QStringLiteral("нулевой")));
        // The same rule holds for the query string: %00 decodes to a NUL at the end of an
        // otherwise valid chat id, and the answer must be 400, not an empty or shortened match.
        const Reply query = _http->get(
            "/api/messages?chat_id=" + group.toLatin1() + "%00&chat_type=group", _ann.token);
        QCOMPARE(query.status, 400);
        const Reply history = _http->get(
            "/api/messages?chat_id=" + group.toLatin1() + "&chat_type=group", _ann.token);
        // Exactly the two honest posts are in the history: the refused text was not stored, and it
        // took neither of the others down with it.
        QCOMPARE(history.json["messages"].size(), size_t(2));
    }
};

QTEST_GUILESS_MAIN(TestRobustness)
#include "tst_robustness.moc"
