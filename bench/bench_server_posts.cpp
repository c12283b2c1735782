// Posts per second with fan-out, measured with the load outside the measuring process:
// this program starts vesk_server, joins 50 raw listeners to one room, then runs a copy of
// itself as the poster (keep-alive connections, one request in flight each) and times
// until every listener has every event. Run: bench_server_posts [messages=20000] [rounds=3]

#include "honest_client.h"
#include "support/server_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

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

// The poster process: `--post port token group count`. Each connection is a thread with
// blocking sockets and one request in flight: as little work per post as a client can do.
int post(quint16 port, const QByteArray& token, const QByteArray& group, int count) {
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> connections;
    for (int c = 0; c < kPosterConnections; ++c) {
        connections.emplace_back([&] {
            bench::HttpConnection http;
            if (!http.connect(port)) {
                failed += count;
                return;
            }
            int i;
            while ((i = next++) < count) {
                const std::string body = "{\"chat_id\":\"" + group.toStdString() +
                                         "\",\"chat_type\":\"group\",\"sender_name\":\"bench\","
                                         "\"text\":\"сообщение " +
                                         std::to_string(i) + "\"}";
                failed += http.request("POST", "/api/messages", token.toStdString(), body) != 201;
            }
        });
    }
    for (auto& c : connections)
        c.join();
    return failed == 0 ? 0 : 1;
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
    std::vector<double> serverCpu;
    int expected = 0;
    const auto childCpu = [] {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const auto ownCpu = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    for (int round = 0; round < rounds; ++round) {
        expected += messages;
        QProcess poster;
        poster.setProcessChannelMode(QProcess::ForwardedChannels);
        const double serverBefore = bench::processCpuSeconds(server.processId());
        const double posterBefore = childCpu();
        const double listenersBefore = ownCpu();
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
        const double serverSeconds = bench::processCpuSeconds(server.processId()) - serverBefore;
        const double listenerSeconds = ownCpu() - listenersBefore;
        poster.waitForFinished(60000);
        const double posterSeconds = childCpu() - posterBefore;
        if (!all || poster.exitCode() != 0) {
            std::fprintf(stderr, "round %d did not complete\n", round + 1);
            return 1;
        }
        rates.push_back(messages / seconds);
        serverCpu.push_back(serverSeconds * 1000.0 / messages);
        std::printf("round %d: %d posts, each to %d listeners, in %.2f s = %.0f posts/s; CPU per "
                    "post: server %.3f ms, poster %.3f ms, listeners %.3f ms\n",
                    round + 1, messages, kListeners, seconds, rates.back(), serverCpu.back(),
                    posterSeconds * 1000.0 / messages, listenerSeconds * 1000.0 / messages);
    }
    std::sort(rates.begin(), rates.end());
    std::sort(serverCpu.begin(), serverCpu.end());
    std::printf("posts/s: median %.0f, range %.0f-%.0f; server CPU per post: median %.3f ms, "
                "range %.3f-%.3f ms\n",
                rates[rates.size() / 2], rates.front(), rates.back(),
                serverCpu[serverCpu.size() / 2], serverCpu.front(), serverCpu.back());
    return 0;
}
