#include "fake_service.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

namespace {

using Pairs = QList<QPair<QString, QString>>;

// One parsed answer. The map holds one value per header name, so a repeated header keeps only its
// last value.
struct RawResponse {
    QByteArray statusLine;
    QMap<QByteArray, QByteArray> headers; // lower-cased names
    QByteArray body;
};

// Reads one response from a raw connection while the event loop keeps the fixture running.
bool readResponse(QTcpSocket& socket, QByteArray& buffer, RawResponse& out) {
    // One deadline covers the whole response. When it expires the result is false, and whatever
    // arrived stays in the buffer.
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        buffer += socket.readAll();
        // The head may arrive in pieces, so each pass searches the whole buffer again until the
        // blank line is there.
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end >= 0) {
            // Splitting at the line feed leaves a carriage return on each line, which the trimming
            // below removes.
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            out = {};
            out.statusLine = lines.first().trimmed();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                out.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
            }
            // Without a content-length the value is -1, so the response never counts as complete
            // and the call ends in false at the deadline.
            const qsizetype length = out.headers.value("content-length", "-1").toLongLong();
            // The 4 is the blank line's own bytes. With the head ending at 40 and a length of 3,
            // the body is bytes 44 to 46 and the buffer must hold at least 47.
            if (length >= 0 && buffer.size() >= end + 4 + length) {
                out.body = buffer.mid(end + 4, length);
                // Takes out this response alone. Bytes of a following pipelined answer stay in the
                // caller's buffer for the next call.
                buffer.remove(0, end + 4 + length);
                return true;
            }
        }
        QTest::qWait(5);
    }
    return false;
}

QByteArray post(const QByteArray& path, const QByteArray& body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// Hands the reply back even when the wait times out, so a missing answer shows in the caller's own
// checks. The caller owns the reply.
QNetworkReply* finished(QNetworkReply* reply) {
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        done.wait(5000);
    return reply;
}

} // namespace

class TestFakeService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesQueryInOrder_data();
    void decodesQueryInOrder();
    void answersWithScriptedStatus_data();
    void answersWithScriptedStatus();
    void unscriptedRequestGets404();
    void recordsLargeBodyIntact();
    void delayedReplyDoesNotBlockOthers();
    void delayedReplyToGoneClientIsDropped();
    void keepsConnectionAliveAndOrdersPipelinedAnswers();
    void sequenceRepeatsLastReply();
    void webSocketRoundTrip();
    void destroyingClosesOpenConnections();

private:
    // As a member it outlives the replies, which are its children and which the tests delete first
    // through unique_ptr.
    QNetworkAccessManager nam;
};

void TestFakeService::decodesQueryInOrder_data() {
    QTest::addColumn<QByteArray>("rawQuery");
    QTest::addColumn<Pairs>("expected");
    // The repeated key must appear twice and in its place, which a map of keys could not show.
    QTest::newRow("order kept") << QByteArray("b=2&a=1&b=3")
                                << Pairs{{"b", "2"}, {"a", "1"}, {"b", "3"}};
    QTest::newRow("plus is space") << QByteArray("q=hello+world") << Pairs{{"q", "hello world"}};
    // Decoding has to come after the other steps: %2B must not turn into a space, and %26 and %3D
    // must not act as separators.
    QTest::newRow("escaped plus") << QByteArray("q=a%2Bb&r=%26%3D")
                                  << Pairs{{"q", "a+b"}, {"r", "&="}};
    QTest::newRow("cyrillic") << QByteArray(
                                     "name=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82+%D0%BC%D0%B8%D1%80")
                              << Pairs{{"name", QString::fromUtf8("Привет мир")}};
    // A key with no equals sign gives the same empty value as one with nothing after it.
    QTest::newRow("key without value") << QByteArray("flag&x=") << Pairs{{"flag", ""}, {"x", ""}};
}

void TestFakeService::decodesQueryInOrder() {
    QFETCH(QByteArray, rawQuery);
    QFETCH(Pairs, expected);
    FakeService fake;
    // The URL is passed in already encoded, so the row's escapes reach the service as written and
    // rawQuery can be compared byte for byte.
    const QUrl url =
        QUrl::fromEncoded(fake.origin().toUtf8() + "/api/%D0%B4/x?" + rawQuery, QUrl::StrictMode);
    std::unique_ptr<QNetworkReply> reply(finished(nam.get(QNetworkRequest(url))));
    QCOMPARE(fake.requests().size(), 1);
    const FakeService::Request& request = fake.requests().first();
    QCOMPARE(request.rawQuery, rawQuery);
    QCOMPARE(request.query, expected);
    QCOMPARE(request.rawPath, QByteArray("/api/%D0%B4/x"));
    QCOMPARE(request.path, QString::fromUtf8("/api/д/x"));
}

void TestFakeService::answersWithScriptedStatus_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expectedBody");
    // A status outside the registered codes has to pass through unchanged, body included.
    QTest::newRow("unusual 399") << 399 << QByteArray() << QByteArray("{\"a\":1}")
                                 << QByteArray("{\"a\":1}");
    // A 204 carries no body, so the scripted one must vanish and content-length must read 0.
    QTest::newRow("204 drops body") << 204 << QByteArray() << QByteArray("{}") << QByteArray();
    QTest::newRow("502 html") << 502 << QByteArray("text/html") << QByteArray("<h1>down</h1>")
                              << QByteArray("<h1>down</h1>");
}

void TestFakeService::answersWithScriptedStatus() {
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expectedBody);
    FakeService fake;
    FakeService::Reply reply;
    reply.status = status;
    reply.body = body;
    if (!contentType.isEmpty())
        reply.headers = {{"Content-Type", contentType}};
    fake.on("POST", "/r", reply);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, fake.port());
    // The explicit size is needed because the literal starts with a zero byte, where a plain C
    // string would end. The socket holds the data until it has connected.
    client.write(post("/r", QByteArray("\0\xff raw", 6)));
    QByteArray buffer;
    RawResponse response;
    QVERIFY(readResponse(client, buffer, response));
    // The pattern also demands a reason phrase: a bare "HTTP/1.1 399" does not match.
    QVERIFY2(QRegularExpression(QStringLiteral("^HTTP/1\\.1 %1 \\S.*$").arg(status))
                 .match(QString::fromLatin1(response.statusLine))
                 .hasMatch(),
             response.statusLine.constData());
    QCOMPARE(response.headers.value("content-length"), QByteArray::number(expectedBody.size()));
    QCOMPARE(response.body, expectedBody);
    if (!contentType.isEmpty())
        QCOMPARE(response.headers.value("content-type"), contentType);
    QCOMPARE(fake.requests().first().body, QByteArray("\0\xff raw", 6));
}

void TestFakeService::unscriptedRequestGets404() {
    FakeService fake;
    fake.onJson("GET", "/known", 200, "[]");
    std::unique_ptr<QNetworkReply> reply(
        finished(nam.get(QNetworkRequest(QUrl(fake.origin() + "/unknown")))));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    QCOMPARE(reply->readAll(), QByteArray("{}"));
    // A request that matches no script is still recorded.
    QCOMPARE(fake.requestsTo("GET", "/unknown").size(), 1);
}

void TestFakeService::recordsLargeBodyIntact() {
    FakeService fake;
    QByteArray body(3 * 1024 * 1024, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so zeros and
    // line breaks occur in the body too.
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(i * 7);
    QNetworkRequest request(QUrl(fake.origin() + "/upload"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    std::unique_ptr<QNetworkReply> reply(finished(nam.post(request, body)));
    QCOMPARE(fake.requests().size(), 1);
    QVERIFY(fake.requests().first().body == body);
    QCOMPARE(fake.requests().first().header("Content-Type"),
             QByteArray("application/octet-stream"));
}

void TestFakeService::delayedReplyDoesNotBlockOthers() {
    FakeService fake;
    fake.onJson("GET", "/slow", 200, "\"slow\"", 300);
    fake.onJson("GET", "/fast", 200, "\"fast\"");
    QStringList order;
    std::unique_ptr<QNetworkReply> slow(nam.get(QNetworkRequest(QUrl(fake.origin() + "/slow"))));
    connect(slow.get(), &QNetworkReply::finished, this, [&] { order << "slow"; });
    // The slow request must have arrived before the fast one is sent, or the finishing order would
    // prove nothing.
    QTRY_COMPARE(fake.requests().size(), 1);
    std::unique_ptr<QNetworkReply> fast(nam.get(QNetworkRequest(QUrl(fake.origin() + "/fast"))));
    connect(fast.get(), &QNetworkReply::finished, this, [&] { order << "fast"; });
    QTRY_COMPARE(order, QStringList({"fast", "slow"}));
    QCOMPARE(slow->readAll(), QByteArray("\"slow\""));
}

void TestFakeService::delayedReplyToGoneClientIsDropped() {
    FakeService fake;
    fake.onJson("GET", "/slow", 200, "{}", 50);
    {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, fake.port());
        client.write("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
        // The client may go only after its request is recorded; leaving the block then closes it
        // while the 50 ms answer is still pending.
        QTRY_COMPARE(fake.requests().size(), 1);
    }
    // Waits past the 50 ms, so the answer falls due with nobody there. The request after it shows
    // that the service still works.
    QTest::qWait(100);
    std::unique_ptr<QNetworkReply> reply(
        finished(nam.get(QNetworkRequest(QUrl(fake.origin() + "/slow")))));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
}

void TestFakeService::keepsConnectionAliveAndOrdersPipelinedAnswers() {
    FakeService fake;
    fake.onJson("POST", "/a", 201, "\"a\"", 100);
    fake.onJson("POST", "/b", 202, "\"b\"");
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, fake.port());
    QSignalSpy disconnected(&client, &QTcpSocket::disconnected);
    QByteArray buffer;
    RawResponse response;

    client.write(post("/b", "one"));
    QVERIFY(readResponse(client, buffer, response));
    QCOMPARE(response.body, QByteArray("\"b\""));

    // Both at once: the delayed first answer must still come first.
    client.write(post("/a", "two") + post("/b", "three"));
    QVERIFY(readResponse(client, buffer, response));
    QCOMPARE(response.body, QByteArray("\"a\""));
    QVERIFY(readResponse(client, buffer, response));
    QCOMPARE(response.body, QByteArray("\"b\""));

    // All three exchanges used the one connection, so it must not have dropped between them.
    QCOMPARE(disconnected.size(), 0);
    QCOMPARE(fake.requests().size(), 3);
    QCOMPARE(fake.requests().at(1).body, QByteArray("two"));
    QCOMPARE(fake.requests().at(2).body, QByteArray("three"));
}

void TestFakeService::sequenceRepeatsLastReply() {
    FakeService fake;
    FakeService::Reply first;
    first.status = 503;
    FakeService::Reply then;
    then.body = "\"ok\"";
    // Two replies meet three requests: 503, then 200, then the last one again.
    fake.onSequence("GET", "/s", {first, then});
    QList<int> statuses;
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<QNetworkReply> reply(
            finished(nam.get(QNetworkRequest(QUrl(fake.origin() + "/s")))));
        statuses << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    QCOMPARE(statuses, QList<int>({503, 200, 200}));
}

void TestFakeService::webSocketRoundTrip() {
    FakeService fake;
    QSignalSpy connected(&fake, &FakeService::socketConnected);
    QSignalSpy closed(&fake, &FakeService::socketClosed);
    QNetworkRequest request(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/chat/a_b?v=1").arg(fake.port())));
    request.setRawHeader("X-Token", "secret");
    QWebSocket client;
    QStringList texts;
    QList<QByteArray> binaries;
    connect(&client, &QWebSocket::textMessageReceived, this, [&](const QString& m) { texts << m; });
    connect(&client, &QWebSocket::binaryMessageReceived, this,
            [&](const QByteArray& m) { binaries << m; });
    QSignalSpy clientClosed(&client, &QWebSocket::disconnected);
    client.open(request);
    // The two ends finish the handshake at different moments, so both are awaited before any frame
    // is sent.
    QTRY_COMPARE(connected.size(), 1);
    QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(fake.socket(0).path, QStringLiteral("/ws/chat/a_b"));
    QCOMPARE(fake.socket(0).rawQuery, QByteArray("v=1"));
    // Sent as X-Token but looked up in lower case, the form in which the service keeps header
    // names.
    QCOMPARE(fake.socket(0).headers.value("x-token"), QByteArray("secret"));

    client.sendTextMessage(QString::fromUtf8("{\"type\":\"join\",\"name\":\"Аня\"}"));
    client.sendBinaryMessage(QByteArray("\0\1", 2));
    // Frames on one connection arrive in order, so once the later binary frame is in, the text
    // frame is too.
    QTRY_COMPARE(fake.socket(0).binaryFrames.size(), 1);
    QCOMPARE(
        fake.socket(0).textFrames,
        QList<QByteArray>({QString::fromUtf8("{\"type\":\"join\",\"name\":\"Аня\"}").toUtf8()}));
    QCOMPARE(fake.socket(0).binaryFrames.first(), QByteArray("\0\1", 2));

    fake.sendText(0, "{\"type\":\"hello\"}");
    fake.sendBinary(0, QByteArray("\xff", 1));
    QTRY_COMPARE(binaries.size(), 1);
    QCOMPARE(texts, QStringList({"{\"type\":\"hello\"}"}));
    QCOMPARE(binaries.first(), QByteArray("\xff", 1));

    // Codes 4000 to 4999 are left to applications, so 4001 has no name in Qt's enum and is
    // compared as an int.
    fake.closeSocket(0, 4001, "bye");
    QTRY_COMPARE(clientClosed.size(), 1);
    QCOMPARE(int(client.closeCode()), 4001);
    QCOMPARE(client.closeReason(), QStringLiteral("bye"));
    QTRY_COMPARE(closed.size(), 1);
    // The closed socket keeps its index and its record; only its open flag changes.
    QVERIFY(!fake.socket(0).open);
}

void TestFakeService::destroyingClosesOpenConnections() {
    auto fake = std::make_unique<FakeService>();
    // The 10 second delay is longer than the 5 seconds a QTRY check waits by default, so the reply
    // can finish in time only because the service went away.
    fake->onJson("GET", "/slow", 200, "{}", 10000);
    QWebSocket ws;
    QSignalSpy wsClosed(&ws, &QWebSocket::disconnected);
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/voice/r").arg(fake->port())));
    QTRY_COMPARE(fake->socketCount(), 1);
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(fake->origin() + "/slow"))));
    QTRY_COMPARE(fake->requests().size(), 1);
    // Destroyed with a WebSocket open and an answer still owed: the first must see a disconnect,
    // the second must end in an error.
    fake.reset();
    QTRY_COMPARE(wsClosed.size(), 1);
    QTRY_VERIFY(reply->isFinished());
    QVERIFY(reply->error() != QNetworkReply::NoError);
}

// Gives the tests an event loop without needing a display. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFakeService)
#include "tst_fake_service.moc"
