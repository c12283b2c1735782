// Events across instances over one database, with the load outside the measuring
// process. For 1, 2 and 3 instances over the same PostgreSQL (only 1 on SQLite): 50 raw
// chat listeners spread evenly over the instances, a poster process sending to the first
// instance (keep-alive connections, one request in flight each); posts/s until every
// listener has every event. Then latency, post sent to event read, for listeners on the
// poster's instance and on another, at a steady 50 posts/s (p50, p99).
// Run: VESK_TEST_DATABASE=postgres scripts/bench server_fan_out [posts=3000] [rounds=3]

#include "frame_listener.h"
#include "group_poster.h"
#include "honest_client.h"
#include "support/server_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace harness;

namespace {

constexpr int kListeners = 50;
constexpr int kPosterConnections = 8;
constexpr int kPacedPosts = 200;
constexpr int kPaceMs = 20;

qint64 steadyNs() {
    return std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
}

// `--post port token group count`: as fast as the connections go.
int post(quint16 port, const QByteArray& token, const QByteArray& group, int count) {
    return bench::postToGroup(port, token, group, count, kPosterConnections);
}

// `--pace port token group count`: one post every kPaceMs; prints each one's send time.
int pace(quint16 port, const QByteArray& token, const QByteArray& group, int count) {
    bench::HttpConnection http;
    if (!http.connect(port))
        return 1;
    auto due = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(due);
        due += std::chrono::milliseconds(kPaceMs);
        const qint64 sent = steadyNs();
        std::string answer;
        const int status = http.request("POST", "/api/messages", token.toStdString(),
                                        bench::groupPostBody(group, i), &answer);
        if (status != 201) {
            std::fprintf(stderr, "paced post %d: %d %s\n", i, status, answer.c_str());
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(sent));
    }
    return 0;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[size_t(p * double(values.size() - 1))];
}

struct Cluster {
    std::vector<std::unique_ptr<ServerProcess>> servers;
    Account author;
    QString group;
    std::vector<std::unique_ptr<bench::FrameListener>> listeners; // listener i on server i % n

    bool start(int n) {
        servers.push_back(std::make_unique<ServerProcess>());
        for (int i = 1; i < n; ++i)
            servers.push_back(std::make_unique<ServerProcess>(servers[0]->databaseArguments()));
        for (auto& s : servers) {
            if (!s->start())
                return false;
        }
        Http http(*servers[0]);
        author = registerAccount(http, QStringLiteral("Bench"));
        group = createGroup(http, author, {});
        for (int i = 0; i < kListeners; ++i) {
            listeners.push_back(std::make_unique<bench::FrameListener>());
            listeners.back()->keepArrivals();
            listeners.back()->open(servers[size_t(i) % servers.size()]->port(), group, author);
        }
        return waitUntil([&] {
            return std::all_of(listeners.begin(), listeners.end(),
                               [](const auto& l) { return l->upgraded(); });
        });
    }
    bool waitFor(int frames) {
        return waitUntil(
            [&] {
                return std::all_of(listeners.begin(), listeners.end(),
                                   [&](const auto& l) { return l->frames() >= frames; });
            },
            600000);
    }
    // waitForFinished() answers false for a process that has finished already.
    static bool ended(QProcess& process) {
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(60000))
            return false;
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    QProcess* run(const char* mode, int count) {
        auto* process = new QProcess;
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QCoreApplication::applicationFilePath(),
                       {QLatin1String(mode), QString::number(servers[0]->port()),
                        QString::fromLatin1(author.token), group, QString::number(count)});
        return process;
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.value(1) == QLatin1String("--post") || args.value(1) == QLatin1String("--pace")) {
        const auto run = args.value(1) == QLatin1String("--post") ? post : pace;
        return run(quint16(args.value(2).toUInt()), args.value(3).toLatin1(),
                   args.value(4).toLatin1(), args.value(5).toInt());
    }
    const int posts = argc > 1 ? std::max(1, atoi(argv[1])) : 3000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const bool postgres = test_database::postgres();
    std::printf("%s, %d listeners, %d posts a round, %d rounds\n",
                postgres ? "PostgreSQL" : "SQLite", kListeners, posts, rounds);
    for (int n = 1; n <= (postgres ? 3 : 1); ++n) {
        Cluster cluster;
        if (!cluster.start(n))
            return 1;
        int expected = 0;
        std::vector<double> rates;
        for (int round = 0; round < rounds; ++round) {
            expected += posts;
            QElapsedTimer timer;
            timer.start();
            std::unique_ptr<QProcess> poster(cluster.run("--post", posts));
            if (!cluster.waitFor(expected) || !Cluster::ended(*poster)) {
                std::fprintf(stderr, "%d instances: round %d did not complete (poster %d)\n", n,
                             round + 1, poster->exitCode());
                return 1;
            }
            rates.push_back(posts / (double(timer.nsecsElapsed()) / 1e9));
        }
        std::sort(rates.begin(), rates.end());
        std::printf("%d instance(s): posts/s median %.0f, range %.0f-%.0f\n", n,
                    rates[rates.size() / 2], rates.front(), rates.back());

        // Latency at a steady rate: listeners on the poster's instance, and on the others.
        std::vector<size_t> firstArrival; // arrivals before belong to the throughput rounds
        for (auto& l : cluster.listeners)
            firstArrival.push_back(l->arrivals().size());
        std::unique_ptr<QProcess> pacer(cluster.run("--pace", kPacedPosts));
        expected += kPacedPosts;
        if (!cluster.waitFor(expected) || !Cluster::ended(*pacer)) {
            std::fprintf(stderr, "%d instances: paced posts did not complete\n", n);
            return 1;
        }
        std::vector<qint64> sent;
        for (const QByteArray& line : pacer->readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                sent.push_back(line.toLongLong());
        }
        std::vector<double> same, across;
        for (size_t i = 0; i < cluster.listeners.size(); ++i) {
            const auto& arrivals = cluster.listeners[i]->arrivals();
            for (size_t k = 0; k < sent.size(); ++k) {
                const double ms = double(arrivals[firstArrival[i] + k] - sent[k]) / 1e6;
                (i % size_t(n) == 0 ? same : across).push_back(ms);
            }
        }
        std::printf("  latency, same instance: p50 %.2f ms, p99 %.2f ms", percentile(same, 0.5),
                    percentile(same, 0.99));
        if (!across.empty())
            std::printf("; across instances: p50 %.2f ms, p99 %.2f ms", percentile(across, 0.5),
                        percentile(across, 0.99));
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
