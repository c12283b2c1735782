// CPU per client in a five-person voice mesh on this machine: five engines in one
// process, each with a live tone as its microphone and four connections over loopback,
// every pair negotiated. Prints the process CPU per client over a steady interval, and
// the share of each kind of thread (GStreamer names its threads after their elements).
// Needs no sound server: outputs are clock-synchronised fake sinks, each with one meter.
// Run: QT_QPA_PLATFORM=offscreen ./bench_voice_mesh_cpu [seconds]

#include "full_mesh.h"
#include "platform/rtc/gst_rtc_engine.h"
#include "thread_ticks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QtCore/qtestsupport_core.h>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPeople = 5;

// Runs the event loop until `done` or `ms` pass, sleeping between checks.
template <typename F> bool waitFor(F done, int ms) {
    return QTest::qWaitFor(done, ms);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 10;
    std::vector<std::unique_ptr<GstRtcEngine>> engines;
    std::vector<std::unique_ptr<LocalStream>> mics;
    for (int i = 0; i < kPeople; ++i) {
        GstRtcEngine::Options o;
        o.sourceDescription =
            QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.3 freq=%1")
                .arg(300 + 110 * i);
        // As the application runs: no meters but one on each output, to see that it plays.
        o.sinkDescription = "level name=outputlevel interval=200000000 post-messages=true ! "
                            "fakesink sync=true";
        o.localAddresses = {"127.0.0.1"};
        engines.push_back(std::make_unique<GstRtcEngine>(o));
        mics.push_back(QCoro::waitFor(engines.back()->getUserMedia()));
    }
    FullMesh mesh(engines, mics);
    auto& pcs = mesh.pcs;
    const bool allHeard = waitFor(
        [&] {
            return std::all_of(engines.begin(), engines.end(),
                               [](const auto& e) { return e->outputLevelDb() > -30; });
        },
        20000);
    std::printf("five-person mesh: %zu connections, every output playing: %s\n", pcs.size(),
                allHeard ? "yes" : "NO");
    waitFor([] { return false; }, 1000); // settle

    const long hz = sysconf(_SC_CLK_TCK);
    const auto before = threadTicks();
    QElapsedTimer wall;
    wall.start();
    waitFor([] { return false; }, seconds * 1000);
    const double elapsed = wall.elapsed() / 1000.0;
    const auto after = threadTicks();
    QMap<QString, double> share;
    for (auto it = after.begin(); it != after.end(); ++it)
        share[it.key()] = double(it.value() - before.value(it.key())) / hz / elapsed * 100.0;
    const double all = double(totalTicks(after) - totalTicks(before)) / hz / elapsed * 100.0;
    std::printf("process: %.1f %% of one core over %.0f s; per client %.1f %% (goal < 10 %%)\n",
                all, elapsed, all / kPeople);
    std::printf("by thread kind (%% of one core, all five clients):\n");
    QList<QPair<double, QString>> rows;
    for (auto it = share.begin(); it != share.end(); ++it)
        rows.append({it.value(), it.key()});
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (const auto& [pct, name] : rows) {
        if (pct >= 0.2)
            std::printf("  %6.1f  %s\n", pct, qPrintable(name));
    }
    return 0;
}
