// Posts per second with fan-out, measured with the load outside the measuring process:
// this program starts vesk_server, joins 50 raw listeners to one room, then runs a copy of
// itself as the poster (keep-alive connections, one request in flight each) and times
// until every listener has every event. Run: bench_server_posts [messages=20000] [rounds=3]

#include "support/server_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <algorithm>
#include <cstdio>

using namespace harness;

namespace {

constexpr int kListeners = 50;
constexpr int kPosterConnections = 8;

// A WebSocket listener that only counts the text frames the server sends.
class Listener {
public:
    bool open(quint16 port, const QString& group, const Account& who) {
        _socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!_socket.waitForConnected(5000))
            return false;
        _socket.write("GET /ws/chat/" + group.toUtf8() +
                      " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                      "Authorization: Bearer " +
                      who.token + "\r\n\r\n");
        if (!waitUntil([&] { return _socket.peek(4096).contains("\r\n\r\n"); }))
            return false;
        const QByteArray head = _socket.read(_socket.peek(4096).indexOf("\r\n\r\n") + 4);
        const QByteArray join = QByteArray::fromStdString(
            Json{{"type", "join"}, {"uid", who.id.toStdString()}, {"name", "b"}}.dump());
        _socket.write(QByteArray("\x81") + char(0x80 | join.size()) + QByteArray(4, '\0') + join);
        QObject::connect(&_socket, &QTcpSocket::readyRead, [this] { take(); });
        return head.startsWith("HTTP/1.1 101");
    }
    int frames() const { return _frames; }

private:
    void take() {
        _buffer += _socket.readAll();
        qsizetype at = 0;
        while (_buffer.size() - at >= 2) {
            qint64 length = quint8(_buffer[at + 1]) & 0x7f;
            qsizetype header = 2;
            if (length == 126) {
                if (_buffer.size() - at < 4)
                    break;
                length = (quint8(_buffer[at + 2]) << 8) | quint8(_buffer[at + 3]);
                header = 4;
            } else if (length == 127) {
                if (_buffer.size() - at < 10)
                    break;
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | quint8(_buffer[at + 2 + i]);
                header = 10;
            }
            if (_buffer.size() - at < header + length)
                break;
            _frames += (quint8(_buffer[at]) & 0x0f) == 1;
            at += header + length;
        }
        _buffer.remove(0, at);
    }

    QTcpSocket _socket;
    QByteArray _buffer;
    int _frames = 0;
};

// The poster process: `--post port token group count`.
int post(quint16 port, const QByteArray& token, const QByteArray& group, int count) {
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    int sent = 0;
    int answered = 0;
    int failed = 0;
    const auto request = [&](int i) {
        const QByteArray body = "{\"chat_id\":\"" + group +
                                "\",\"chat_type\":\"group\",\"sender_name\":\"bench\","
                                "\"text\":\"сообщение " +
                                QByteArray::number(i) + "\"}";
        return "POST /api/messages HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
               "Authorization: Bearer " +
               token + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    for (int c = 0; c < kPosterConnections; ++c) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket->waitForConnected(5000))
            return 1;
        QTcpSocket* raw = socket.get();
        auto pending = std::make_shared<QByteArray>();
        QObject::connect(raw, &QTcpSocket::readyRead, [&, raw, pending] {
            *pending += raw->readAll();
            // Answers are small and whole: count status lines and their bodies' ends.
            qsizetype end;
            while ((end = pending->indexOf("}}", 0)) >= 0) {
                failed += !pending->startsWith("HTTP/1.1 201");
                pending->remove(0, end + 2);
                ++answered;
                if (sent < count)
                    raw->write(request(sent++));
            }
        });
        if (sent < count)
            raw->write(request(sent++));
        sockets.push_back(std::move(socket));
    }
    waitUntil([&] { return answered == count; }, 600000);
    return failed == 0 && answered == count ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.value(1) == QLatin1String("--post"))
        return post(quint16(args.value(2).toUInt()), args.value(3).toLatin1(),
                    args.value(4).toLatin1(), args.value(5).toInt());
    const int messages = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;

    ServerProcess server;
    if (!server.start())
        return 1;
    Http http(server);
    const Account author = registerAccount(http, QStringLiteral("Bench"));
    const QString group = createGroup(http, author, {});
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int i = 0; i < kListeners; ++i) {
        listeners.push_back(std::make_unique<Listener>());
        if (!listeners.back()->open(server.port(), group, author))
            return 1;
    }
    std::vector<double> rates;
    int expected = 0;
    for (int round = 0; round < rounds; ++round) {
        expected += messages;
        QProcess poster;
        poster.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer timer;
        timer.start();
        poster.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--post"), QString::number(server.port()),
                      QString::fromLatin1(author.token), group, QString::number(messages)});
        const bool all = waitUntil(
            [&] {
                return std::all_of(listeners.begin(), listeners.end(),
                                   [&](const auto& l) { return l->frames() >= expected; });
            },
            600000);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        poster.waitForFinished(60000);
        if (!all || poster.exitCode() != 0) {
            std::fprintf(stderr, "round %d did not complete\n", round + 1);
            return 1;
        }
        rates.push_back(messages / seconds);
        std::printf("round %d: %d posts, each to %d listeners, in %.2f s = %.0f posts/s\n",
                    round + 1, messages, kListeners, seconds, rates.back());
    }
    std::sort(rates.begin(), rates.end());
    std::printf("posts/s: median %.0f, range %.0f-%.0f\n", rates[rates.size() / 2], rates.front(),
                rates.back());
    return 0;
}
