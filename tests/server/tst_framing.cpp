// Request framing as a hostile client shapes it: requests whose length two parsers could
// read differently, answers of pipelined requests that settle out of order, and WebSocket
// frames that break the protocol.

#include "support/raw_http.h"
#include "support/server_harness.h"

#include <QTest>

using namespace harness;

namespace {

// A whole request of 38 bytes without a body. That size matters: the rows that claim a length of
// 38 name exactly these bytes as their body.
const QByteArray kHidden = "GET /api/version HTTP/1.1\r\nHost: x\r\n\r\n";

// The opening of a WebSocket written by hand, so that its frames can break the rules.
QByteArray upgradeRequest(const QString& path, const QByteArray& token) {
    return "GET " + path.toUtf8() +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Authorization: Bearer " +
           token + "\r\n\r\n";
}

// Builds one complete frame. The length goes into the low seven bits of the second byte, so the
// payload must stay at 125 bytes or less: 126 and 127 announce a longer length field, which is
// never written here.
QByteArray textFrame(const QByteArray& payload, bool masked) {
    QByteArray frame;
    frame.append(char(0x81));
    // The top bit says that a key follows: a masked payload of 60 bytes gives 0x80 | 60 = 0xBC, an
    // unmasked one 0x3C.
    frame.append(char((masked ? 0x80 : 0) | payload.size()));
    if (!masked)
        return frame + payload;
    const QByteArray key("\x11\x22\x33\x44", 4);
    frame += key;
    // The key repeats every four bytes, so byte 5 is combined with key[1]; the reader undoes it
    // with the same XOR.
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ key[i % 4]));
    return frame;
}

} // namespace

// One server and one account serve all the tests, while each test opens its own connection, since
// most of them end with that connection closed or holding frames. The raw bytes are written by
// hand because an ordinary client library would refuse to send them or would repair them.
class TestFraming : public QObject {
    Q_OBJECT

private:
    ServerProcess _server{{QStringLiteral("--db"), QStringLiteral(":memory:")}};
    std::unique_ptr<Http> _http;
    Account _ann;

    // A new group's chat room opened by hand as Ann; empty when the handshake failed.
    // `received` keeps what came after the server's handshake.
    QString openRoom(QTcpSocket& socket, QByteArray& received) {
        const QString group = createGroup(*_http, _ann, {});
        socket.connectToHost(QHostAddress::LocalHost, _server.port());
        if (group.isEmpty() || !socket.waitForConnected(5000))
            return {};
        socket.write(upgradeRequest(QStringLiteral("/ws/chat/") + group, _ann.token));
        const bool answered = waitUntil([&] {
            // The head may come in pieces, so each read is appended and the whole buffer searched
            // for the blank line.
            received += socket.readAll();
            return received.contains("\r\n\r\n");
        });
        if (!answered || !received.startsWith("HTTP/1.1 101"))
            return {};
        // Only the head goes. Frame bytes that came in the same read stay, so index 0 is the first
        // byte of the first frame.
        received.remove(0, received.indexOf("\r\n\r\n") + 4);
        return group;
    }

    QByteArray joinFrame() const {
        return QByteArray::fromStdString(
            Json{{"type", "join"}, {"uid", _ann.id.toStdString()}, {"name", "Анна"}}.dump());
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_server.start());
        _http = std::make_unique<Http>(_server);
        _ann = registerAccount(*_http, QStringLiteral("Анна"));
        QVERIFY(!_ann.id.isEmpty());
    }

    void ambiguousFramingIsRefusedAndClosed_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        const QByteArray post = "POST /api/auth/login HTTP/1.1\r\nHost: x\r\n";
        // The body "0\r\n\r\n" is five bytes, so here both readings end at the same place; the
        // request must be refused for carrying both headers, not for a mismatch.
        QTest::newRow("length and chunked")
            << post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
            << 400;
        QTest::newRow("chunked and length")
            << post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n"
            << 400;
        // With a space before the colon, one parser sees the encoding and another an unknown
        // header, which leaves it with the length.
        QTest::newRow("padded encoding name")
            << post + "Transfer-Encoding : chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n"
            << 400;
        QTest::newRow("tab before the value")
            << post + "Transfer-Encoding:\tchunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n"
            << 400;
        QTest::newRow("odd encoding")
            << post + "Transfer-Encoding: xchunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n"
            << 400;
        QTest::newRow("two encodings")
            << post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n"
            << 400;
        // Read as 0, the hidden request stands on its own; read as 38, it is the body of this one.
        QTest::newRow("two lengths") << post + "Content-Length: 0\r\nContent-Length: 38\r\n\r\n"
                                     << 400;
        QTest::newRow("length list") << post + "Content-Length: 0, 38\r\n\r\n" << 400;
        QTest::newRow("signed length") << post + "Content-Length: +0\r\n\r\n" << 400;
        QTest::newRow("folded length") << post + "Content-Length: 0\r\n 38\r\n\r\n" << 400;
        // A parser that ends lines only at CRLF finds no blank line here and goes on into the
        // hidden request as if it were headers.
        QTest::newRow("bare line feed") << post + "Content-Length: 0\n\r\n" << 400;
        QTest::newRow("chunked alone") << post + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
                                       << 411;
    }
    void ambiguousFramingIsRefusedAndClosed() {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        RawConnection connection;
        QVERIFY(connection.open(_server.port()));
        // The request a front end would see as the body of the first one.
        connection.send(head + kHidden);
        QVERIFY(waitUntil([&] { return !connection.answers().empty() && connection.closed(); }));
        // A second answer would mean that the hidden request was run. The wait above included the
        // close, so none can still arrive.
        QCOMPARE(connection.answers().size(), size_t(1));
        QCOMPARE(connection.answers().front().status, status);
        QVERIFY(connection.answers().front().body.contains("\"error\""));
        QCOMPARE(_http->get("/api/version").status, 200);
    }

    void pipelinedAnswersKeepRequestOrder() {
        RawConnection connection;
        QVERIFY(connection.open(_server.port()));
        // The failed sign-in waits on a password hash; the version is answered at once.
        const QByteArray wrong = QByteArray::fromStdString(
            Json{{"email", _ann.email.toStdString()}, {"password", "не тот"}}.dump());
        // Sent in one write as sign-in, version, sign-in, version. Answers sent as soon as they
        // settle would put both 200s first.
        connection.send(rawRequest("POST", "/api/auth/login", {}, wrong) + kHidden +
                        rawRequest("POST", "/api/auth/login", {}, wrong) + kHidden);
        QVERIFY(waitUntil([&] { return connection.answers().size() == 4; }, 15000));
        QList<int> statuses;
        for (const RawAnswer& answer : connection.answers())
            statuses.append(answer.status);
        QCOMPARE(statuses, (QList<int>{401, 200, 401, 200}));
        QVERIFY(!connection.closed());
    }

    void unmaskedClientFramesCloseWithProtocolError() {
        QTcpSocket socket;
        QByteArray received;
        const QString group = openRoom(socket, received);
        QVERIFY(!group.isEmpty());
        socket.write(textFrame(joinFrame(), false));
        // The server's close frame: opcode 8, then the code 1002 in network order.
        QVERIFY(waitUntil([&] {
            received += socket.readAll();
            // Two header bytes and the two of the code; a server's frame has no key, so the
            // payload starts at index 2.
            return received.size() >= 4;
        }));
        QCOMPARE(quint8(received[0]), quint8(0x88));
        // 1002 is 0x03EA: 3 * 256 + 234.
        QCOMPARE((quint8(received[2]) << 8) | quint8(received[3]), 1002);
    }

    void maskedClientFramesAreRead() {
        QTcpSocket socket;
        QByteArray received;
        const QString group = openRoom(socket, received);
        QVERIFY(!group.isEmpty());
        socket.write(textFrame(joinFrame(), true));
        // A post reaches this joined connection as a text frame (once the join is in).
        QVERIFY(waitUntil([&] {
            // The join has no answer, so the post is repeated at each turn: one sent before the
            // join took effect would never reach this socket.
            _http->post("/api/messages",
                        {{"chat_id", group.toStdString()},
                         {"chat_type", "group"},
                         {"sender_name", "Анна"},
                         {"text", "привет"}},
                        _ann.token);
            received += socket.readAll();
            return received.contains("привет");
        }));
        // The same join frame that was refused unmasked now leads to a text frame first, not to a
        // close frame (0x88).
        QCOMPARE(quint8(received[0]), quint8(0x81));
    }
};

QTEST_GUILESS_MAIN(TestFraming)
#include "tst_framing.moc"
