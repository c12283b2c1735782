// What an honest user sees while someone attacks the reference service. This program
// starts vesk_server, then for each attack runs a copy of itself as the attacker while two
// honest clients on threads of their own measure: a GET of their own record, and a
// realtime round trip (post a message, wait for its event on their chat connection).
// First: 1,000 realtime connections of one room, timed until all of them have an event.
// Run: bench_server_attacks [seconds per attack=4]

#include "frame_listener.h"
#include "honest_client.h"
#include "support/server_harness.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <cstdio>
#include <sys/resource.h>

using namespace harness;

namespace {

constexpr int kRoomConnections = 1000;
constexpr int kRoomRounds = 5;
constexpr int kHistorySize = 50000;

std::string messageJson(const std::string& group, const std::string& text) {
    return R"({"chat_id":")" + group + R"(","chat_type":"group","sender_name":"x","text":")" +
           text + "\"}";
}

// Waits with the event loop running: the server's log is read meanwhile, and a server
// whose log pipe is full would stop.
void pause(int ms) {
    waitUntil([] { return false; }, ms);
}

void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// ---- the attacker process: `--attack kind port token userId group email` ----

struct Target {
    uint16_t port;
    std::string token;
    std::string userId;
    std::string group;
    std::string email;
};

// Sends the same request again and again on `threads` connections, until killed.
int hammer(const Target& t, int threads, const std::string& method, const std::string& path,
           const std::string& body, const std::string& token) {
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            bench::HttpConnection c;
            for (;;) {
                if (!c.connect(t.port))
                    continue;
                while (c.request(method, path, token, body) != 0) {
                }
            }
        });
    }
    for (auto& w : workers)
        w.join();
    return 0;
}

int attack(const std::string& kind, const Target& t) {
    raiseDescriptorLimit();
    if (kind == "deep-nesting") {
        const std::string body = R"({"email":)" + std::string(60000, '[') +
                                 std::string(60000, ']') + R"(,"password":"x"})";
        return hammer(t, 1, "POST", "/api/auth/login", body, {});
    }
    if (kind == "many-keys") {
        std::string body = "{";
        for (int i = 0; i < 130000; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "%s\"%x\":0", i ? "," : "", i);
            body += key;
        }
        body += "}";
        return hammer(t, 1, "POST", "/api/auth/login", body, {});
    }
    if (kind == "wrong-passwords") {
        return hammer(t, 20, "POST", "/api/auth/login",
                      R"({"email":")" + t.email + R"(","password":"wrong"})", {});
    }
    if (kind == "paused-readers") {
        // Twenty chat connections that never read, then the longest texts allowed.
        std::vector<std::unique_ptr<bench::WsConnection>> paused;
        for (int i = 0; i < 20; ++i) {
            paused.push_back(std::make_unique<bench::WsConnection>());
            paused.back()->open(t.port, t.group, t.token, t.userId, true);
        }
        return hammer(t, 2, "POST", "/api/messages", messageJson(t.group, std::string(10000, 'x')),
                      t.token);
    }
    if (kind == "idle-connections") {
        std::vector<std::unique_ptr<bench::BlockingSocket>> idle;
        for (;;) {
            // Keep a thousand open: the server may drop them, they come back.
            idle.erase(
                std::remove_if(idle.begin(), idle.end(), [](auto& s) { return !s->alive(); }),
                idle.end());
            while (idle.size() < 1000) {
                idle.push_back(std::make_unique<bench::BlockingSocket>());
                idle.back()->connect(t.port);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    if (kind == "history") {
        return hammer(t, 2, "GET", "/api/messages?chat_id=" + t.group + "&chat_type=group", {},
                      t.token);
    }
    return 2;
}

// ---- the measuring process ----

void roomOfAThousand(ServerProcess& server, Http& http, const Account& owner) {
    const QString group = createGroup(http, owner, {}, QStringLiteral("Тысяча"));
    std::vector<std::unique_ptr<bench::FrameListener>> listeners;
    for (int i = 0; i < kRoomConnections; ++i) {
        listeners.push_back(std::make_unique<bench::FrameListener>());
        listeners.back()->open(server.port(), group, owner);
    }
    waitUntil(
        [&] {
            return std::all_of(listeners.begin(), listeners.end(),
                               [](const auto& l) { return l->upgraded(); });
        },
        30000);
    pause(300); // the joins are read
    std::vector<double> times;
    for (int round = 1; round <= kRoomRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        http.post("/api/messages",
                  {{"chat_id", group.toStdString()},
                   {"chat_type", "group"},
                   {"sender_name", "x"},
                   {"text", "всем"}},
                  owner.token);
        const bool all = waitUntil(
            [&] {
                return std::all_of(listeners.begin(), listeners.end(),
                                   [round](const auto& l) { return l->frames() >= round; });
            },
            30000);
        times.push_back(bench::msSince(start));
        if (!all)
            std::printf("  round %d: not every connection got the event\n", round);
    }
    const auto s = bench::summarise(times);
    std::printf("%d connections of one room, post to event at all of them: median %.1f ms, "
                "range %.1f-%.1f ms\n",
                kRoomConnections, s.median, *std::min_element(times.begin(), times.end()), s.max);
}

// Fills the attacker's chat through the service, on a few connections at once.
void fillHistory(quint16 port, const Account& who, const QString& group, int count) {
    std::vector<std::thread> workers;
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            bench::HttpConnection c;
            c.connect(port);
            const std::string text(300, 'h');
            while (next++ < count)
                c.request("POST", "/api/messages", who.token.toStdString(),
                          messageJson(group.toStdString(), text));
            ++finished;
        });
    }
    waitUntil([&] { return finished == int(workers.size()); }, 600000);
    for (auto& w : workers)
        w.join();
}

struct Honest {
    quint16 port;
    Account who;
    QString group;
};

void measure(const char* label, const Honest& h, long long serverPid, int seconds) {
    bench::HttpConnection get;
    bench::HttpConnection poster;
    bench::WsConnection events;
    get.connect(h.port);
    poster.connect(h.port);
    events.open(h.port, h.group.toStdString(), h.who.token.toStdString(), h.who.id.toStdString());
    pause(100);
    const std::string token = h.who.token.toStdString();
    const std::string body = messageJson(h.group.toStdString(), "эхо");
    const double cpuBefore = bench::processCpuSeconds(serverPid);
    bench::resetPeak(serverPid);
    bench::LatencyProbe gets([&] { return get.request("GET", "/api/users/me", token) == 200; }, 5);
    bench::LatencyProbe trips(
        [&] {
            if (poster.request("POST", "/api/messages", token, body) != 201)
                return false;
            for (;;) {
                const std::string frame = events.next(10000);
                if (frame.empty())
                    return false;
                if (frame.find("new_message") != std::string::npos)
                    return true;
            }
        },
        5);
    pause(seconds * 1000);
    const auto g = bench::summarise(gets.stop());
    const auto t = bench::summarise(trips.stop());
    const double cpu = (bench::processCpuSeconds(serverPid) - cpuBefore) / seconds;
    std::printf("%-18s GET median %7.2f ms p99 %8.2f ms (%4zu, %d failed) | round trip median "
                "%7.2f ms p99 %8.2f ms (%4zu, %d failed) | server CPU %3.0f %%, peak RSS %.0f "
                "MiB\n",
                label, g.median, g.p99, g.count, gets.failures(), t.median, t.p99, t.count,
                trips.failures(), cpu * 100, bench::processMiB(serverPid, "VmHWM"));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.value(1) == QLatin1String("--attack")) {
        return attack(args.value(2).toStdString(),
                      {quint16(args.value(3).toUInt()), args.value(4).toStdString(),
                       args.value(5).toStdString(), args.value(6).toStdString(),
                       args.value(7).toStdString()});
    }
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 4;
    raiseDescriptorLimit();

    ServerProcess server;
    if (!server.start())
        return 1;
    Http http(server);
    const Account honest = registerAccount(http, QStringLiteral("Честный"));
    const Account attacker = registerAccount(http, QStringLiteral("Атакующий"));
    const QString honestGroup = createGroup(http, honest, {}, QStringLiteral("Свои"));
    const QString attackerGroup = createGroup(http, attacker, {}, QStringLiteral("Чужие"));
    if (honestGroup.isEmpty() || attackerGroup.isEmpty())
        return 1;

    roomOfAThousand(server, http, honest);

    const Honest h{server.port(), honest, honestGroup};
    const long long pid = server.processId();
    measure("no attack", h, pid, seconds);
    const QStringList attacks = {
        QStringLiteral("deep-nesting"),     QStringLiteral("many-keys"),
        QStringLiteral("paused-readers"),   QStringLiteral("wrong-passwords"),
        QStringLiteral("idle-connections"), QStringLiteral("history")};
    for (const QString& kind : attacks) {
        if (kind == QLatin1String("history")) {
            fillHistory(server.port(), attacker, attackerGroup, kHistorySize);
        }
        QProcess attackerProcess;
        attackerProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        attackerProcess.start(QCoreApplication::applicationFilePath(),
                              {QStringLiteral("--attack"), kind, QString::number(server.port()),
                               QString::fromLatin1(attacker.token), attacker.id, attackerGroup,
                               attacker.email});
        attackerProcess.waitForStarted();
        pause(1000); // the attack is under way
        measure(qPrintable(kind), h, pid, seconds);
        attackerProcess.kill();
        attackerProcess.waitForFinished();
        pause(1500); // what the attack left queued is worked off
        if (!server.isRunning()) {
            std::printf("the server died during %s\n", qPrintable(kind));
            return 1;
        }
    }
    measure("no attack (again)", h, pid, seconds);
    return 0;
}
