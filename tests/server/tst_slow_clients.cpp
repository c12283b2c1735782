// Clients that send a request a byte at a time, and more of them than the server has
// descriptors for: each connection has deadlines for its request's head and body, and
// honest clients still get in.

#include "support/server_harness.h"

#include <QTcpSocket>
#include <QTest>
#include <sys/resource.h>

using namespace harness;

namespace {

// Sends `bytes` one at a time, every `everyMs`, for as long as it lives.
class Trickle {
public:
    Trickle(quint16 port, QByteArray bytes, int everyMs) : _bytes(std::move(bytes)) {
        _socket.connectToHost(QHostAddress::LocalHost, port);
        QObject::connect(&_tick, &QTimer::timeout, [this] {
            if (_socket.state() == QAbstractSocket::ConnectedState && _sent < _bytes.size())
                _socket.write(_bytes.mid(_sent++, 1));
        });
        _tick.start(everyMs);
    }
    bool connected() { return _socket.waitForConnected(5000); }
    bool closed() {
        _socket.readAll();
        return _socket.state() == QAbstractSocket::UnconnectedState;
    }
    qsizetype sent() const { return _sent; }

private:
    QByteArray _bytes;
    QTcpSocket _socket;
    QTimer _tick;
    qsizetype _sent = 0;
};

const QByteArray kHead = "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                         "application/json\r\nContent-Length: 60\r\n\r\n";

} // namespace

class TestSlowClients : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tricklingRequestsMeetTheirDeadline_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("skip"); // sent at once before the trickle
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("head") << kHead << 0 << QByteArray("request head too slow");
        QTest::newRow("body") << kHead + QByteArray(60, ' ') << int(kHead.size())
                              << QByteArray("request body too slow");
    }
    void tricklingRequestsMeetTheirDeadline() {
        QFETCH(QByteArray, sent);
        QFETCH(int, skip);
        QFETCH(QByteArray, reason);
        // A byte every 40 ms is never idle for 5 s, but takes seconds for the request.
        ServerProcess server{{QStringLiteral("--db"), QStringLiteral(":memory:"),
                              QStringLiteral("--idle-timeout-ms"), QStringLiteral("5000"),
                              QStringLiteral("--head-timeout-ms"), QStringLiteral("300"),
                              QStringLiteral("--body-timeout-ms"), QStringLiteral("300")}};
        QVERIFY(server.start());
        QTcpSocket quick;
        quick.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(quick.waitForConnected(5000));
        quick.write(sent.left(skip));
        Trickle trickle(server.port(), sent.mid(skip), 40);
        QVERIFY(trickle.connected());
        QVERIFY(waitUntil([&] { return trickle.closed(); }, 2000));
        QVERIFY2(trickle.sent() < sent.size() - skip, QByteArray::number(trickle.sent()));
        QVERIFY(waitUntil([&] { return server.log().contains(reason); }));
        QVERIFY(server.log().contains("(1 dropped so far)"));
        // A head sent at once is far within its deadline.
        Http http(server);
        QCOMPARE(http.get("/api/version").status, 200);
    }

    void honestClientsGetInPastADescriptorFlood() {
        ServerProcess server{{QStringLiteral("--db"), QStringLiteral(":memory:")}};
        server.setChildSetup([] {
            const rlimit limit{64, 64};
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        QVERIFY(server.start());
        // More slow connections than the server has descriptors, each well within its
        // deadlines and never idle.
        std::vector<std::unique_ptr<Trickle>> flood;
        for (int i = 0; i < 80; ++i) {
            flood.push_back(std::make_unique<Trickle>(server.port(), kHead, 100));
            QVERIFY(flood.back()->connected());
        }
        Http http(server);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(http.get("/api/version").status, 200);
        QVERIFY(server.isRunning());
        QVERIFY(server.log().contains("making room"));
    }
};

QTEST_GUILESS_MAIN(TestSlowClients)
#include "tst_slow_clients.moc"
