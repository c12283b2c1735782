// Throughput of the reference service: messages posted per second while every message
// fans out to 50 connections of one room; then whole reads of a long history (50,000
// messages by default): their time, the server's memory before, during and after, and the
// longest wait of another client meanwhile.
// Run: bench_server_messages [messages=1000] [history=50000]

#include "honest_client.h"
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
constexpr int kHistoryReads = 5;
// About the length of a chat line, so that 50,000 of them make a 17 MiB answer.
const std::string kFiller = "Это обычное сообщение средней длины, чтобы история была похожа на "
                            "настоящую переписку. ";

// Posts the messages with QNetworkAccessManager's usual six parallel connections.
bool postAll(const ServerProcess& server, const Account& author, const QString& group, int count,
             const std::function<bool()>& done, const std::string& filler = {}) {
    QNetworkAccessManager nam;
    // Plain ints are enough here, because the finished handlers run in this thread's event loop
    // and no other thread touches these counters.
    int finished = 0;
    int failed = 0;
    int inFlight = 0;
    for (int i = 0; i < count; ++i) {
        // At most 64 requests are outstanding, so a fill of tens of thousands of messages does not
        // create all its replies at once. The handlers free slots while this waits, and if none
        // comes free within 60 s the whole call fails.
        if (!waitUntil([&] { return inFlight < 64; }, 60000))
            return false;
        ++inFlight;
        QNetworkRequest request(QUrl(server.origin() + "/api/messages"));
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Authorization", "Bearer " + author.token);
        const Json body{{"chat_id", group.toStdString()},
                        {"chat_type", "group"},
                        {"sender_name", "bench"},
                        {"text", filler + "сообщение " + std::to_string(i)}};
        QNetworkReply* reply = nam.post(request, QByteArray::fromStdString(body.dump()));
        // The reply pointer is captured by value because it goes out of scope with each turn of
        // the loop, while the counters outlive the loop and are captured by reference.
        QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
            ++finished;
            --inFlight;
            // The comparison adds 0 or 1. A network error leaves no status attribute, which toInt
            // turns into 0, so it counts as a failure just like an HTTP status other than 201.
            failed += reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 201;
            reply->deleteLater();
        });
    }
    // Replies alone do not end the wait: done() must hold too, which lets the caller include
    // delivery to the sockets. Failed posts also raise finished, so they are reported by the
    // return value below. A count of 0 is complete at once if done() holds.
    const bool ok = waitUntil([&] { return finished == count && done(); }, 600000);
    return ok && failed == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which becomes 1 here.
    const int messages = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    // A history size given as an argument is raised to what the fan-out part leaves in the chat,
    // its messages plus the first one. With 1000 messages and a history of 500 it becomes 1001,
    // and the later fill posts nothing.
    const int historySize = argc > 2 ? std::max(messages + 1, atoi(argv[2])) : 50000;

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
    // Sized once and never resized, since each socket's handler holds a reference to the vector
    // and writes only its own slot.
    std::vector<int> received(kConnections, 0);
    for (int i = 0; i < kConnections; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived,
                         [&received, i](const QString& text) {
                             // A substring search adds 0 or 1 per frame without parsing the JSON,
                             // so other kinds of event leave the count alone.
                             received[size_t(i)] += text.contains(QLatin1String("new_message"));
                         });
        QNetworkRequest request(server.wsUrl("/ws/chat/" + group));
        request.setRawHeader("Authorization", "Bearer " + author.token);
        socket->open(request);
        QWebSocket* raw = socket.get();
        // The join can only be sent on an open socket, so connections are made one after another.
        // The raw pointer stays valid after the unique_ptr moves into the vector, because the
        // socket itself does not move.
        if (!waitUntil([raw] { return raw->state() == QAbstractSocket::ConnectedState; }))
            return 1;
        raw->sendTextMessage(QString::fromStdString(
            Json{{"type", "join"}, {"uid", author.id.toStdString()}, {"name", "user"}}.dump()));
        sockets.push_back(std::move(socket));
    }
    // A first message shows every connection is in the room before the clock starts.
    const auto allHave = [&](int n) {
        // Counts run on from the start and are never reset, so n is a total per connection and the
        // slowest connection decides.
        return std::all_of(received.begin(), received.end(), [n](int r) { return r >= n; });
    };
    if (!postAll(server, author, group, 1, [&] { return allHave(1); }))
        return 1;

    QElapsedTimer timer;
    timer.start();
    // The extra one is the message posted before the clock started: for 1000 messages each
    // connection must reach 1001.
    if (!postAll(server, author, group, messages, [&] { return allHave(messages + 1); })) {
        std::fprintf(stderr, "fan-out did not complete\n");
        return 1;
    }
    // The time runs from the first post until both the last reply and the last delivery are in.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("fan-out: %d messages to %d connections in %.2f s = %.0f messages/s "
                "(%.0f deliveries/s)\n",
                messages, kConnections, seconds, messages / seconds,
                messages * double(kConnections) / seconds);
    // The connections go before the fill, so the history messages are not also fanned out to 50
    // clients.
    sockets.clear();

    // History: fill one chat up to the history size, then time whole reads of it while
    // another client keeps asking for the version.
    const int already = messages + 1;
    // With the defaults this posts 50,000 - 1001 = 48,999 messages. No sockets are listening any
    // more, so done() is simply true and only the replies are awaited.
    if (!postAll(
            server, author, group, historySize - already, [] { return true; }, kFiller))
        return 1;
    const long long pid = server.processId();
    // The condition never holds, so this is a plain pause of 500 ms that lets the server settle
    // before its resting memory is read.
    waitUntil([] { return false; }, 500);
    const double restingMiB = bench::processMiB(pid, "VmRSS");
    // VmHWM is the kernel's high-water mark of resident memory. Resetting it after the fill and
    // before the first read keeps the fill's own peak out of the figure.
    bench::resetPeak(pid);
    const std::string path = "/api/messages?chat_id=" + group.toStdString() + "&chat_type=group";
    // Two connections, so that the version requests do not queue behind the history answer on the
    // same one.
    bench::HttpConnection reader;
    bench::HttpConnection other;
    if (!reader.connect(server.port()) || !other.connect(server.port()))
        return 1;
    std::vector<double> reads;
    std::vector<double> waits;
    double peakMiB = 0;
    for (int i = 0; i < kHistoryReads; ++i) {
        // A fresh probe for each read, so that its longest wait belongs to that read alone.
        bench::LatencyProbe probe([&] { return other.request("GET", "/api/version", {}) == 200; },
                                  1);
        std::string body;
        int status = 0;
        // Set last in the reader thread, after the status, body and time are stored. Those are not
        // atomic and are used here only after the join.
        std::atomic<bool> read{false};
        const auto start = std::chrono::steady_clock::now();
        // On a thread: this one keeps reading the server's log meanwhile.
        std::thread readerThread([&] {
            status = reader.request("GET", path, author.token.toStdString(), {}, &body);
            reads.push_back(bench::msSince(start));
            read = true;
        });
        waitUntil([&] { return bool(read); }, 600000);
        // The join is needed whatever the wait returned: the thread refers to this turn's locals,
        // which must not go away before it ends.
        readerThread.join();
        const std::vector<double> probeTimes = probe.stop();
        // Only the worst wait of each read is kept, so the median printed at the end is a median
        // of five maxima.
        waits.push_back(bench::summarise(probeTimes).max);
        peakMiB = std::max(peakMiB, bench::processMiB(pid, "VmHWM"));
        // Parsing comes after the read was timed and is not part of it. With exceptions off, a
        // broken body gives a discarded value, which the is_object test rejects before the
        // messages are looked up.
        const Json answer = Json::parse(body, nullptr, false);
        if (status != 200 || !answer.is_object() ||
            answer["messages"].size() != size_t(historySize)) {
            std::fprintf(stderr, "history read failed: %d\n", status);
            return 1;
        }
        if (i == 0)
            std::printf("history: %d messages, %.1f MiB of JSON\n", historySize,
                        double(body.size()) / (1024.0 * 1024.0));
    }
    waitUntil([] { return false; }, 1000);
    const double afterMiB = bench::processMiB(pid, "VmRSS");
    const auto time = bench::summarise(reads);
    const auto wait = bench::summarise(waits);
    // The lower bound comes from the raw samples, which are not empty since every read that got
    // this far added one.
    std::printf("history read of %d messages: median %.1f ms, range %.1f-%.1f ms\n", historySize,
                time.median, *std::min_element(reads.begin(), reads.end()), time.max);
    std::printf("longest wait of another client during a read: median %.1f ms, range "
                "%.1f-%.1f ms\n",
                wait.median, *std::min_element(waits.begin(), waits.end()), wait.max);
    std::printf("server RSS: %.1f MiB before the reads, peak %.1f MiB, %.1f MiB 1 s after\n",
                restingMiB, peakMiB, afterMiB);
    return 0;
}
