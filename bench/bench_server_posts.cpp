// Posts per second with fan-out, measured with the load outside the measuring process:
// this program starts vesk_server, joins raw listeners to one room, then runs a copy of
// itself as the poster (keep-alive connections, one request in flight each) and times
// until every listener has every event.
// Run: bench_server_posts [messages=20000] [rounds=3] [listeners=50] [posters=8]

#include "group_poster.h"
#include "honest_client.h"
#include "listener_pool.h"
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

constexpr int kListenerThreads = 4;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // The copy started as the poster takes this branch before any server is started. The order of
    // arguments must match the list given to poster.start below: port, token, group, messages,
    // connections. The returned value becomes the exit code that the parent checks.
    if (args.value(1) == QLatin1String("--post"))
        return bench::postToGroup(quint16(args.value(2).toUInt()), args.value(3).toLatin1(),
                                  args.value(4).toLatin1(), args.value(5).toInt(),
                                  args.value(6).toInt());
    const int messages = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const int listenerCount = argc > 3 ? std::max(1, atoi(argv[3])) : 50;
    const int posters = argc > 4 ? std::max(1, atoi(argv[4])) : 8;

    ServerProcess server;
    if (!server.start())
        return 1;
    Http http(server);
    const Account author = registerAccount(http, QStringLiteral("Bench"));
    const QString group = createGroup(http, author, {});
    bench::ListenerPool listeners;
    // One request text serves every listener, as all of them join the same room with the same
    // token. The empty line at its end completes the HTTP header.
    const std::string upgrade =
        "GET /ws/chat/" + group.toStdString() +
        " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "Authorization: Bearer " +
        author.token.toStdString() + "\r\n\r\n";
    const std::string join =
        Json{{"type", "join"}, {"uid", author.id.toStdString()}, {"name", "b"}}.dump();
    listeners.start(server.port(), upgrade, join, listenerCount, kListenerThreads);
    // The wait ends once each listener has either upgraded or failed, so a failure shows at once
    // and not after 60 s. With 49 upgraded and 1 failed the sum is 50, and the second test then
    // stops the run.
    if (!waitUntil([&] { return listeners.upgraded() + listeners.failed() >= listenerCount; },
                   60000) ||
        listeners.failed() > 0) {
        std::fprintf(stderr, "%d of %d listeners joined, %d failed\n", listeners.upgraded(),
                     listenerCount, listeners.failed());
        return 1;
    }
    std::vector<double> rates;
    std::vector<double> serverCpu;
    std::vector<double> perCore;
    // A running total over the rounds, because the listeners' frame counts are not reset between
    // them: with 20,000 messages, round two waits for 40,000 frames.
    int expected = 0;
    // RUSAGE_CHILDREN covers only children that have ended and been waited for. The poster's share
    // therefore appears only after waitForFinished, and the running server is not in it.
    const auto childCpu = [] {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    // RUSAGE_SELF adds up all threads of this process, so it holds the listener threads and also
    // this thread's own waiting.
    const auto ownCpu = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    for (int round = 0; round < rounds; ++round) {
        expected += messages;
        QProcess poster;
        // The poster's output goes straight to this program's terminal, so its error messages are
        // seen.
        poster.setProcessChannelMode(QProcess::ForwardedChannels);
        // All three CPU baselines are read before the poster starts, so that each difference
        // covers the whole round.
        const double serverBefore = bench::processCpuSeconds(server.processId());
        const double posterBefore = childCpu();
        const double listenersBefore = ownCpu();
        QElapsedTimer timer;
        // The clock starts before the process does, so launching the poster is part of the
        // measured time. More messages per round make that share smaller.
        timer.start();
        poster.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--post"), QString::number(server.port()),
                      QString::fromLatin1(author.token), group, QString::number(messages),
                      QString::number(posters)});
        // The listener with the fewest frames decides, so the round is over only when the slowest
        // one has caught up.
        const bool all = waitUntil([&] { return listeners.fewestFrames() >= expected; }, 600000);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // Server and listener CPU are read right after the last delivery, before the wait for the
        // poster to exit, so its shutdown adds nothing to them.
        const double serverSeconds = bench::processCpuSeconds(server.processId()) - serverBefore;
        const double listenerSeconds = ownCpu() - listenersBefore;
        poster.waitForFinished(60000);
        // Must follow waitForFinished: read earlier, the difference would leave out this round's
        // poster.
        const double posterSeconds = childCpu() - posterBefore;
        if (!all || poster.exitCode() != 0) {
            std::fprintf(stderr, "round %d did not complete\n", round + 1);
            return 1;
        }
        rates.push_back(messages / seconds);
        // Milliseconds of server CPU per post. With 20,000 posts, 50 listeners and 4 s of server
        // CPU, this is 0.2 ms, and the next line gives 250,000 deliveries per CPU second.
        serverCpu.push_back(serverSeconds * 1000.0 / messages);
        perCore.push_back(double(messages) * listenerCount / serverSeconds);
        double load[1] = {0};
        // Asks for the one-minute average only. If the call fails, the printed load stays 0.
        getloadavg(load, 1);
        std::printf("round %d: %d posts, each to %d listeners, in %.2f s = %.0f posts/s, %.0f "
                    "deliveries/s, %.0f deliveries per server CPU second; CPU per post: server "
                    "%.3f ms, poster %.3f ms, listeners %.3f ms; load %.1f\n",
                    round + 1, messages, listenerCount, seconds, rates.back(),
                    rates.back() * listenerCount, perCore.back(), serverCpu.back(),
                    posterSeconds * 1000.0 / messages, listenerSeconds * 1000.0 / messages,
                    load[0]);
    }
    // Each list is sorted on its own, after which front and back are the range and the middle
    // element the median. The three medians may thus come from different rounds. For an even
    // number of rounds the upper of the two middle values is taken: index 2 of 4.
    std::sort(rates.begin(), rates.end());
    std::sort(serverCpu.begin(), serverCpu.end());
    std::sort(perCore.begin(), perCore.end());
    // The delivery median needs no list of its own, since each rate is multiplied by the same
    // number of listeners and the order stays the same.
    std::printf("%d listeners, %d posting connections: posts/s median %.0f, range %.0f-%.0f; "
                "deliveries/s median %.0f; "
                "deliveries per server CPU second median %.0f, range %.0f-%.0f; server CPU per "
                "post: median %.3f ms, range %.3f-%.3f ms\n",
                listenerCount, posters, rates[rates.size() / 2], rates.front(), rates.back(),
                rates[rates.size() / 2] * listenerCount, perCore[perCore.size() / 2],
                perCore.front(), perCore.back(), serverCpu[serverCpu.size() / 2], serverCpu.front(),
                serverCpu.back());
    return 0;
}
