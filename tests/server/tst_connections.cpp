// The connection level under misuse: idle and stalled clients, "Connection: close",
// over-long request lines, realtime peers that stop reading, and a graceful stop.

#include "support/raw_http.h"
#include "support/server_harness.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>
#include <limits>

using namespace harness;

namespace {

std::unique_ptr<QTcpSocket> connectTo(const ServerProcess& server) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

bool closedByServer(QTcpSocket& socket, int timeoutMs = 5000) {
    return waitUntil(
        [&] {
            socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
}

} // namespace

class TestConnections : public QObject {
    Q_OBJECT

private:
    ServerProcess _server{{QStringLiteral("--db"), QStringLiteral(":memory:"),
                           QStringLiteral("--idle-timeout-ms"), QStringLiteral("300")}};
    std::unique_ptr<Http> _http;
    Account _ann;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_server.start());
        _http = std::make_unique<Http>(_server);
        _ann = registerAccount(*_http, QStringLiteral("Анна"));
        QVERIFY(!_ann.id.isEmpty());
    }

    void quietConnectionsAreDropped_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing sent") << QByteArray();
        QTest::newRow("headers never finished") << QByteArray("GET /api/version HTTP/1.1\r\nHo");
        QTest::newRow("body never finished")
            << QByteArray("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n"
                          "\r\n{\"email\":");
        QTest::newRow("idle after an answer")
            << QByteArray("GET /api/version HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    void quietConnectionsAreDropped() {
        QFETCH(QByteArray, sent);
        const auto socket = connectTo(_server);
        QVERIFY(socket);
        socket->write(sent);
        QVERIFY(socket->waitForBytesWritten(5000) || sent.isEmpty());
        QVERIFY(closedByServer(*socket));
        QCOMPARE(_http->get("/api/version").status, 200);
    }

    void connectionCloseIsHonoured() {
        const auto socket = connectTo(_server);
        QVERIFY(socket);
        socket->write("GET /api/version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        // Well before the idle time: the server closes as soon as the answer is out.
        QVERIFY(waitUntil(
            [&] {
                answer += socket->readAll();
                return socket->state() == QAbstractSocket::UnconnectedState;
            },
            250));
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
        QVERIFY(answer.contains("\"version\""));
    }

    void overlongRequestLine() {
        const QByteArray path = "/api/version?pad=" + QByteArray(9000, 'x');
        const Reply r = _http->get(path);
        QCOMPARE(r.status, 414);
        QVERIFY(!r.error().isEmpty());
        QCOMPARE(_http->get("/api/version?pad=" + QByteArray(7000, 'x')).status, 200);
    }

    void refusedUpgradesLogOneLine() {
        const qsizetype start = _server.log().size();
        for (const char* path : {"/ws/video/x", "/api/version", "/ws/chat"}) {
            WsPeer peer;
            QVERIFY(!peer.open(_server.wsUrl(QString::fromLatin1(path)), _ann.token));
        }
        QVERIFY(waitUntil([&] { return _server.log().mid(start).count('\n') >= 3; }));
        QTest::qWait(50);
        for (const QByteArray& line : _server.log().mid(start).split('\n')) {
            if (!line.isEmpty())
                QVERIFY2(line.startsWith("GET /") && line.endsWith(" ms"), line.constData());
        }
    }

    // Realtime connections the server refuses, every way it refuses them, and clients that
    // go at once: Qt has nothing to complain about, and the log stays in its format.
    void refusedRealtimeConnectionsLeaveNoWarnings() {
        const qsizetype start = _server.log().size();
        const QString group = createGroup(*_http, _ann, {});
        const QList<QPair<QString, QByteArray>> refusals{
            {QStringLiteral("/ws/chat/") + group, QByteArray()},          // no token
            {QStringLiteral("/ws/chat/") + group, QByteArray("made-up")}, // unknown token
            {QStringLiteral("/ws/chat/nowhere"), _ann.token},             // not a member
            {QStringLiteral("/ws/voice/nowhere_voice"), _ann.token}};
        for (int round = 0; round < 5; ++round) {
            for (const auto& [path, token] : refusals) {
                WsPeer peer;
                if (peer.open(_server.wsUrl(path), token))
                    QVERIFY(peer.waitClosed());
                WsPeer gone; // the client leaves right after the handshake
                if (gone.open(_server.wsUrl(path), token))
                    gone.drop();
            }
            WsPeer foreign; // a join naming someone else
            QVERIFY(foreign.open(_server.wsUrl(QStringLiteral("/ws/chat/") + group), _ann.token));
            foreign.join(QStringLiteral("someone-else"));
            QVERIFY(foreign.waitClosed());
        }
        QVERIFY(_http->get("/api/version").status == 200);
        QTest::qWait(100);
        for (const QByteArray& line : _server.log().mid(start).split('\n')) {
            if (line.isEmpty())
                continue;
            QVERIFY2(!line.contains("QIODevice") && !line.startsWith("qt "), line.constData());
            QVERIFY2(line.endsWith(" ms"), line.constData());
        }
    }

    // Qt's own messages reach the log as lines of its own, their control characters
    // escaped (the debug output of Qt's HTTP parser quotes the request's headers).
    void qtMessagesKeepTheLogFormat() {
        qputenv("QT_LOGGING_RULES", "qt.httpserver*=true");
        ServerProcess chatty{{QStringLiteral("--db"), QStringLiteral(":memory:")}};
        const bool started = chatty.start();
        qunsetenv("QT_LOGGING_RULES");
        QVERIFY(started);
        RawConnection connection;
        QVERIFY(connection.open(chatty.port()));
        connection.send("GET /api/version HTTP/1.1\r\nHost: x\r\nX-Note: \x1b[31mred\r\n\r\n");
        QVERIFY(waitUntil([&] { return connection.answers().size() == 1; }));
        QVERIFY(waitUntil([&] { return chatty.log().contains("GET /api/version 200"); }));
        const QByteArray log = chatty.log();
        QVERIFY2(!log.contains('\x1b'), log.constData());
        QVERIFY2(log.contains("qt debug: ") && log.contains("red"), log.constData());
        for (const QByteArray& line : log.split('\n')) {
            if (!line.isEmpty())
                QVERIFY2(line.startsWith("qt ") || line.endsWith(" ms"), line.constData());
        }
    }

    // A post is answered once it is stored, a turn of the loop after it came in. A request
    // sent right behind it on the same connection is still answered after it.
    void answersKeepTheOrderOfRequests() {
        const QString group = createGroup(*_http, _ann, {});
        const QByteArray post = QByteArray::fromStdString(Json{
            {"chat_id", group.toStdString()},
            {"chat_type", "group"},
            {"sender_name", "a"},
            {"text", "первый"}}.dump());
        RawConnection connection;
        QVERIFY(connection.open(_server.port()));
        connection.send(rawRequest("POST", "/api/messages", _ann.token, post) +
                        rawRequest("GET", "/api/version", {}));
        QVERIFY(waitUntil([&] { return connection.answers().size() == 2; }));
        QCOMPARE(connection.answers()[0].status, 201);
        QVERIFY(connection.answers()[0].body.contains("первый"));
        QCOMPARE(connection.answers()[1].status, 200);
        QVERIFY(connection.answers()[1].body.contains("\"version\""));
    }

    // An answer of some 40 KB on a kept-alive connection goes out whole at once. Held back
    // until the client's delayed acknowledgement, its tail would come 40 ms or more after
    // its first bytes; the fastest of a few shows whether any got through without that
    // wait. Timed from the first bytes on, so that however long the server takes to build
    // the answer does not count.
    void keptAliveAnswerIsNotHeldBack() {
        const Account owner = registerAccount(*_http, QStringLiteral("Владелица"));
        const QString name = QString(100, QChar(0x436));
        QByteArray answer;
        const auto ask = [&](QTcpSocket& socket) -> qint64 {
            socket.write(rawRequest("GET", "/api/groups", owner.token));
            answer.clear();
            if (!socket.waitForReadyRead(15000))
                return -1;
            QElapsedTimer clock;
            clock.start();
            answer += socket.readAll();
            while (wholeAnswerSize(answer) == 0 && socket.waitForReadyRead(5000))
                answer += socket.readAll();
            return wholeAnswerSize(answer) > 0 ? clock.elapsed() : -1;
        };
        while (_http->get("/api/groups", owner.token).raw.size() < 38 * 1024)
            QVERIFY(!createGroup(*_http, owner, {}, name).isEmpty());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, _server.port());
        QVERIFY(socket.waitForConnected(5000));
        qint64 fastest = std::numeric_limits<qint64>::max();
        for (int i = 0; i < 8; ++i) {
            const qint64 elapsed = ask(socket);
            QVERIFY(elapsed >= 0);
            QVERIFY(answer.startsWith("HTTP/1.1 200"));
            if (i >= 2) // the first exchanges are acknowledged at once anyway
                fastest = std::min(fastest, elapsed);
        }
        QVERIFY2(fastest < 30, QByteArray::number(fastest).constData());
    }

    // A listener that never reads is cut off once its backlog passes the limit; the others
    // in the room keep getting everything.
    void stalledListenerIsDropped() {
        const QString group = createGroup(*_http, _ann, {});
        WsPeer reader;
        QVERIFY(reader.open(_server.wsUrl("/ws/chat/" + group), _ann.token));
        reader.join(_ann.id);

        const auto stalled = connectTo(_server);
        QVERIFY(stalled);
        stalled->write("GET /ws/chat/" + group.toUtf8() +
                       " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer " +
                       _ann.token + "\r\n\r\n");
        QVERIFY(waitUntil([&] { return stalled->peek(4096).contains("\r\n\r\n"); }));
        QVERIFY(stalled->peek(20).startsWith("HTTP/1.1 101"));
        // The join, masked as a client must: mask 0 leaves the text as it is.
        const QByteArray join = QByteArray::fromStdString(
            Json{{"type", "join"}, {"uid", _ann.id.toStdString()}, {"name", "a"}}.dump());
        stalled->write(QByteArray("\x81") + char(0x80 | join.size()) + QByteArray(4, '\0') + join);
        stalled->flush();
        stalled->setReadBufferSize(1); // from here on, nothing more is read

        // 16 MiB in all, 20 KiB a message: more than the kernel buffers and the server's
        // limit together can hold for a reader that takes nothing.
        const std::string text = QString(10000, QChar(0x44F)).toStdString();
        const int posts = 800;
        const QByteArray body = QByteArray::fromStdString(Json{
            {"chat_id", group.toStdString()},
            {"chat_type", "group"},
            {"sender_name", "a"},
            {"text", text}}.dump());
        const QByteArray request = rawRequest("POST", "/api/messages", _ann.token, body);
        const auto poster = connectTo(_server);
        QVERIFY(poster);
        QByteArray answers;
        for (int i = 0; i < posts; ++i) {
            poster->write(request);
            // One at a time: a pipelined burst would be one request in flight for the guard.
            QVERIFY(waitUntil([&] {
                answers += poster->readAll();
                return answers.count("HTTP/1.1 201") == i + 1;
            }));
        }
        QVERIFY(waitUntil([&] { return reader.count("new_message") == posts; }, 15000));
        QVERIFY(!reader.closed);
        // Reading again shows what the server did meanwhile: the connection ends before the
        // last message (a reset, or a close after what was sent).
        stalled->setReadBufferSize(0);
        QByteArray received;
        QVERIFY(waitUntil(
            [&] {
                received += stalled->readAll();
                return stalled->state() == QAbstractSocket::UnconnectedState;
            },
            10000));
        QVERIFY2(received.size() < posts * qsizetype(text.size()),
                 QByteArray::number(received.size()).constData());
    }

    // A listener that pauses, with a receive window small enough that the server's writes
    // stop part-way through a frame, gets every frame whole and in order once it reads
    // again: what the kernel did not take goes out before anything written later.
    void pausedListenerGetsEveryFrameWholeAndInOrder() {
        const QString group = createGroup(*_http, _ann, {});
        QTcpSocket paused;
        paused.connectToHost(QHostAddress::LocalHost, _server.port());
        QVERIFY(paused.waitForConnected(5000));
        paused.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 65536);
        paused.write("GET /ws/chat/" + group.toUtf8() +
                     " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer " +
                     _ann.token + "\r\n\r\n");
        QVERIFY(waitUntil([&] { return paused.peek(4096).contains("\r\n\r\n"); }));
        QByteArray received = paused.readAll();
        QVERIFY(received.startsWith("HTTP/1.1 101"));
        received.remove(0, received.indexOf("\r\n\r\n") + 4);
        const QByteArray join = QByteArray::fromStdString(
            Json{{"type", "join"}, {"uid", _ann.id.toStdString()}, {"name", "a"}}.dump());
        paused.write(QByteArray("\x81") + char(0x80 | join.size()) + QByteArray(4, '\0') + join);
        paused.flush();
        WsPeer reader; // the room has joined once this one hears its own probe
        QVERIFY(reader.open(_server.wsUrl("/ws/chat/" + group), _ann.token));
        reader.join(_ann.id);
        paused.setReadBufferSize(1); // from here on, nothing more is read for a while

        const auto poster = connectTo(_server);
        QVERIFY(poster);
        // 4.8 MB: past what the kernel holds for a paused reader with that window, short of
        // what would take the backlog past its limit.
        const int posts = 520;
        QByteArray answers;
        for (int i = 0; i < posts; ++i) {
            const std::string text = std::to_string(i) + ':' + std::string(9000, 'x');
            poster->write(rawRequest("POST", "/api/messages", _ann.token,
                                     QByteArray::fromStdString(Json{
                                         {"chat_id", group.toStdString()},
                                         {"chat_type", "group"},
                                         {"sender_name", "a"},
                                         {"text", text}}.dump())));
            QVERIFY(waitUntil([&] {
                answers += poster->readAll();
                return answers.count("HTTP/1.1 201") == i + 1;
            }));
        }
        QVERIFY(waitUntil([&] { return reader.count("new_message") == posts; }, 15000));

        paused.setReadBufferSize(0);
        std::vector<Json> events;
        bool framed = true;
        QVERIFY(waitUntil(
            [&] {
                received += paused.readAll();
                // Server frames: unmasked, 16-bit or 64-bit lengths for these sizes.
                while (received.size() >= 4) {
                    if (quint8(received[0]) != 0x81 || quint8(received[1]) < 126) {
                        framed = false;
                        return true;
                    }
                    const int header = quint8(received[1]) == 126 ? 4 : 10;
                    if (received.size() < header)
                        break;
                    qint64 length = 0;
                    for (int b = 2; b < header; ++b)
                        length = (length << 8) | quint8(received[b]);
                    if (received.size() < header + length)
                        break;
                    events.push_back(
                        Json::parse(received.mid(header, length).toStdString(), nullptr, false));
                    received.remove(0, header + length);
                }
                return int(events.size()) >= posts;
            },
            15000));
        QVERIFY(framed);
        QCOMPARE(int(events.size()), posts);
        for (int i = 0; i < posts; ++i) {
            const std::string text = events[size_t(i)]["message"].value("text", "");
            QCOMPARE(QByteArray::fromStdString(text.substr(0, text.find(':'))),
                     QByteArray::number(i));
            QCOMPARE(text.size(), std::to_string(i).size() + 9001);
        }
        QCOMPARE(paused.state(), QAbstractSocket::ConnectedState);
    }

    // Kept last: it stops the server.
    void stopClosesRealtimeAsGoingAway() {
        const QString group = createGroup(*_http, _ann, {});
        WsPeer peer;
        QVERIFY(peer.open(_server.wsUrl("/ws/voice/" + group + "_voice"), _ann.token));
        peer.join(_ann.id);
        QVERIFY(peer.next("participants"));
        _server.stop();
        QVERIFY(peer.waitClosed());
        QCOMPARE(peer.closeCode, 1001);
        QVERIFY(_server.exitedCleanly());
    }
};

QTEST_GUILESS_MAIN(TestConnections)
#include "tst_connections.moc"
