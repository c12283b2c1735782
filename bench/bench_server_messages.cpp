// Throughput of the reference service: messages posted per second while every message
// fans out to 50 connections of one room, and the time of one history read of 10,000
// messages. Run: bench_server_messages [messages=1000]

#include "support/server_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <algorithm>
#include <cstdio>

using namespace harness;

namespace {

constexpr int kConnections = 50;
constexpr int kHistorySize = 10000;
constexpr int kHistoryReads = 5;

// Posts the messages with QNetworkAccessManager's usual six parallel connections.
bool postAll(const ServerProcess& server, const Account& author, const QString& group, int count,
             const std::function<bool()>& done) {
    QNetworkAccessManager nam;
    int finished = 0;
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        QNetworkRequest request(QUrl(server.origin() + "/api/messages"));
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Authorization", "Bearer " + author.token);
        const Json body{{"chat_id", group.toStdString()},
                        {"chat_type", "group"},
                        {"sender_name", "bench"},
                        {"text", "сообщение " + std::to_string(i)}};
        QNetworkReply* reply = nam.post(request, QByteArray::fromStdString(body.dump()));
        QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
            ++finished;
            failed += reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 201;
            reply->deleteLater();
        });
    }
    const bool ok = waitUntil([&] { return finished == count && done(); }, 600000);
    return ok && failed == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;

    ServerProcess server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start %s\n", VESK_SERVER_BINARY);
        return 1;
    }
    Http http(server);
    const Account author = registerAccount(http, QStringLiteral("Bench"));
    const QString group = createGroup(http, author, {});
    if (group.isEmpty())
        return 1;

    // Fan-out: 50 joined connections of one room, each counting its new_message events.
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    std::vector<int> received(kConnections, 0);
    for (int i = 0; i < kConnections; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived,
                         [&received, i](const QString& text) {
                             received[size_t(i)] += text.contains(QLatin1String("new_message"));
                         });
        QNetworkRequest request(server.wsUrl("/ws/chat/" + group));
        request.setRawHeader("Authorization", "Bearer " + author.token);
        socket->open(request);
        QWebSocket* raw = socket.get();
        if (!waitUntil([raw] { return raw->state() == QAbstractSocket::ConnectedState; }))
            return 1;
        raw->sendTextMessage(QString::fromStdString(
            Json{{"type", "join"}, {"uid", author.id.toStdString()}, {"name", "user"}}.dump()));
        sockets.push_back(std::move(socket));
    }
    // A first message shows every connection is in the room before the clock starts.
    const auto allHave = [&](int n) {
        return std::all_of(received.begin(), received.end(), [n](int r) { return r >= n; });
    };
    if (!postAll(server, author, group, 1, [&] { return allHave(1); }))
        return 1;

    QElapsedTimer timer;
    timer.start();
    if (!postAll(server, author, group, messages, [&] { return allHave(messages + 1); })) {
        std::fprintf(stderr, "fan-out did not complete\n");
        return 1;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("fan-out: %d messages to %d connections in %.2f s = %.0f messages/s "
                "(%.0f deliveries/s)\n",
                messages, kConnections, seconds, messages / seconds,
                messages * double(kConnections) / seconds);
    sockets.clear();

    // History: fill one chat up to 10,000 messages, then time whole reads of it.
    const int already = messages + 1;
    if (!postAll(server, author, group, kHistorySize - already, [] { return true; }))
        return 1;
    const QByteArray path = "/api/messages?chat_id=" + group.toUtf8() + "&chat_type=group";
    std::vector<double> reads;
    for (int i = 0; i < kHistoryReads; ++i) {
        QElapsedTimer read;
        read.start();
        const Reply r = http.get(path, author.token);
        reads.push_back(double(read.nsecsElapsed()) / 1e6);
        if (r.status != 200 || r.json["messages"].size() != size_t(kHistorySize)) {
            std::fprintf(stderr, "history read failed: %d\n", r.status);
            return 1;
        }
        if (i == 0)
            std::printf("history: %d messages, %.1f MiB of JSON\n", kHistorySize,
                        double(r.raw.size()) / (1024.0 * 1024.0));
    }
    std::sort(reads.begin(), reads.end());
    std::printf("history read of %d messages: median %.1f ms, best %.1f ms, worst %.1f ms\n",
                kHistorySize, reads[reads.size() / 2], reads.front(), reads.back());
    return 0;
}
