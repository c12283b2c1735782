// Cold start of the real client, measured from outside the process: the time from
// starting vesk_messenger to its first frame handed to the X server, at the login screen
// (no stored session) and at the home screen (a stored session, 1,000 friends and 20
// servers), and to the home screen filled with those lists; the client's RSS there and
// which mappings hold it; when each start-up step was reached at the login screen. Each
// figure stands beside the floor's, a Qt Widgets program with one label in a window of the
// same size, started in turn with the client in the same run (this machine's speed
// changes from run to run). VESK_BENCH_CLIENT names another build of the client to start.
// The client reports its frames and steps on stderr only because VESK_FRAME_PROBE is set;
// the times are CLOCK_MONOTONIC, which this process and the client share.
// Needs port 8787 free (the client's built-in origin), an X display, and a D-Bus session
// with an unlocked keyring: run it with `scripts/bench startup [runs=15]`.

#include "bench_world.h"

#include "platform/keychain_token_store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <ctime>

namespace {

qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

struct Start {
    double firstFrameMs = -1;
    double filledMs = -1;
    double rssMiB = -1;
    double pssMiB = -1;              // shared pages split among the processes that map them
    double anonymousMiB = -1;        // this process's own: heap, stacks, written library data
    double sharedMiB = -1;           // file pages other processes map too
    QByteArray rssParts;             // where that memory lies
    QHash<QByteArray, double> steps; // each start-up step reached, ms after the start
};

// The steps the client reports on its way to the first frame, in order.
const QList<QByteArray> kSteps{"main", "toolkit", "setup", "session", "version", "root"};

// The client this benchmark starts: the one built with it, or VESK_BENCH_CLIENT (an
// earlier build, for figures before and after a change in one run).
QString clientBinary() {
    const QString other = qEnvironmentVariable("VESK_BENCH_CLIENT");
    return other.isEmpty() ? QStringLiteral(VESK_CLIENT_BINARY) : other;
}

// One start of `program`; waits for `until` ("first-frame" or "home-filled"); with
// `settled`, reads its memory half a second after that.
Start startProgram(const QString& program, const QByteArray& until, bool settled) {
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VESK_FRAME_PROBE"), QStringLiteral("1"));
    client.setProcessEnvironment(env);
    QByteArray err;
    QHash<QByteArray, qint64> marks;
    QObject::connect(&client, &QProcess::readyReadStandardError, [&] {
        err += client.readAllStandardError();
        for (const QByteArray& line : err.split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2 && (parts[0] == "first-frame" || parts[0] == "home-filled" ||
                                      kSteps.contains(parts[0])))
                marks.insert(parts[0], parts[1].toLongLong());
        }
    });
    const qint64 started = monotonicNs();
    client.start(program, {});
    Start result;
    if (harness::waitUntil([&] { return marks.contains(until); }, 20000)) {
        result.firstFrameMs = (marks.value("first-frame") - started) / 1e6;
        for (const QByteArray& step : kSteps) {
            if (marks.contains(step))
                result.steps.insert(step, (marks.value(step) - started) / 1e6);
        }
        if (marks.contains("home-filled"))
            result.filledMs = (marks.value("home-filled") - started) / 1e6;
        if (settled) {
            // Settled at the home screen: pictures and layouts done.
            harness::waitUntil([] { return false; }, 500);
            result.rssMiB = bench::rssMiB(client.processId());
            const QHash<QByteArray, double> rollup = bench::rollupMiB(client.processId());
            result.pssMiB = rollup.value("Pss", -1);
            result.anonymousMiB = rollup.value("Anonymous", -1);
            result.sharedMiB = rollup.value("Shared_Clean", -1);
            result.rssParts = bench::rssParts(client.processId());
        }
    } else {
        std::fprintf(stderr, "no %s; client said:\n%s\n", until.constData(), err.constData());
    }
    client.kill();
    client.waitForFinished(5000);
    // A cold start does not race the X server and the keyring tearing down the last run.
    harness::waitUntil([] { return false; }, 500);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesk-chat"));
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    const QString floor = QStringLiteral(VESK_FLOOR_BINARY);
    std::printf("client %s; load at the start %s\n", qPrintable(clientBinary()),
                bench::load().constData());

    bench::World world;
    if (!world.start({0, 1000, 20, 8787})) {
        std::fprintf(stderr, "cannot start the service on 127.0.0.1:8787\n");
        return 1;
    }

    // Login screen: nothing stored.
    KeychainTokenStore keychain;
    keychain.store(std::nullopt);
    harness::waitUntil([] { return false; }, 300);
    // The floor and the client one after the other, so that both see the same machine.
    QList<double> login, floorFrame, floorRss;
    QHash<QByteArray, QList<double>> loginSteps, floorSteps;
    for (int i = 0; i < runs; ++i) {
        const Start f = startProgram(floor, "first-frame", true);
        const Start s = startProgram(clientBinary(), "first-frame", false);
        if (s.firstFrameMs < 0 || f.firstFrameMs < 0)
            return 1;
        floorFrame << f.firstFrameMs;
        for (const QByteArray& step : {QByteArray("main"), QByteArray("toolkit")})
            floorSteps[step] << f.steps.value(step, -1);
        floorRss << f.rssMiB;
        login << s.firstFrameMs;
        for (auto it = s.steps.cbegin(); it != s.steps.cend(); ++it)
            loginSteps[it.key()] << it.value();
    }

    // Home screen: the session in the keychain, as a signed-in user's next start finds it.
    keychain.store(QString::fromLatin1(world.me().token));
    harness::waitUntil([] { return false; }, 300);
    const std::optional<QString> stored = QCoro::waitFor(keychain.load());
    if (!stored) {
        std::fprintf(stderr, "the keychain holds no token (is a keyring unlocked?)\n");
        return 1;
    }
    QList<double> homeFrame, homeFilled, rss, pss, anonymous, shared;
    QByteArray lastParts;
    for (int i = 0; i < runs; ++i) {
        const Start s = startProgram(clientBinary(), "home-filled", true);
        if (s.filledMs < 0)
            return 1;
        homeFrame << s.firstFrameMs;
        homeFilled << s.filledMs;
        rss << s.rssMiB;
        pss << s.pssMiB;
        anonymous << s.anonymousMiB;
        shared << s.sharedMiB;
        lastParts = s.rssParts;
    }
    keychain.store(std::nullopt);
    harness::waitUntil([] { return false; }, 300);

    std::printf("load at the end %s\n", bench::load().constData());
    std::printf("floor (one label, 1100×720), start to first frame: %s\n",
                bench::summary(floorFrame).constData());
    for (const QByteArray& step : floorSteps.keys())
        std::printf("  floor step \"%s\" reached: %s\n", step.constData(),
                    bench::summary(floorSteps.value(step)).constData());
    std::printf("floor RSS once shown: %s\n", bench::summary(floorRss, "MiB").constData());
    std::printf("start to first frame, login screen: %s\n",
                bench::againstFloor(login, floorFrame).constData());
    for (const QByteArray& step : kSteps) {
        if (loginSteps.contains(step))
            std::printf("  step \"%s\" reached: %s\n", step.constData(),
                        bench::summary(loginSteps.value(step)).constData());
    }
    std::printf("start to first frame, home screen (session restored): %s\n",
                bench::againstFloor(homeFrame, floorFrame).constData());
    std::printf("start to home screen filled (1,000 friends, 20 servers): %s\n",
                bench::againstFloor(homeFilled, floorFrame).constData());
    std::printf("client RSS at the filled home screen: %s\n",
                bench::againstFloor(rss, floorRss, "MiB").constData());
    std::printf("  above the floor's median RSS: %.1f MiB\n",
                bench::median(rss) - bench::median(floorRss));
    std::printf("  of it anonymous (heap, stacks, written library data): %s\n",
                bench::summary(anonymous, "MiB").constData());
    std::printf("  of it file pages other processes map too: %s\n",
                bench::summary(shared, "MiB").constData());
    std::printf("client PSS there (shared pages split among their processes): %s\n",
                bench::summary(pss, "MiB").constData());
    std::printf("where it lies (last run):\n%s", lastParts.constData());
    return 0;
}
