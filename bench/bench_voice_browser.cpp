// Our client among standard WebRTC peers: headless Chromium in one room of the built
// vesk_server.
//   CPU: our process (the voice service, its engine, and the test's browser relays) with
//   1, 2, 4 and 7 browsers, each second over the interval: median and range, and the share
//   of each kind of thread. We offer and the browsers answer, so every connection carries
//   sound both ways; the browsers do not connect among themselves.
//   Latency: mouth to ear both ways between our client and one browser. Ours: a click
//   played into our microphone's null sink (pacat), our output read from its sink's monitor
//   (parec), both stamped with CLOCK_REALTIME. The browser's: a click scheduled in WebAudio
//   and the arrival of ours seen by an AudioWorklet, both in context time turned into the
//   wall time at which the audio thread rendered it (performance.timeOrigin +
//   performance.now() against the context clock; early by up to one audio callback, which
//   is printed). Both clocks are this machine's wall clock; their offset is measured over
//   the control socket (the quickest of several round trips) and taken off. The rig's own
//   delay on our side: our click read back at our microphone's sink (about 5 ms).
//   "cpu-processing" measures the CPU with our echo cancellation and noise suppression on
//   (the program's default; the tone then reaches the browsers faded, as noise).
// Run: scripts/bench voice_browser [seconds=6] [clicks=20] [all|cpu|cpu-processing|latency]

#include "click_sound.h"
#include "services/database_service.h"
#include "support/browser_peer.h"
#include "support/pulse_sound.h"
#include "support/server_process.h"
#include "support/voice_user.h"
#include "thread_ticks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <unistd.h>

namespace {

using click_sound::kChunkSamples;
using click_sound::kRate;
constexpr qint16 kOurThreshold = 3000;
constexpr double kPageThreshold = 0.1;
constexpr int kConnectMs = 30000;

double wallMs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs the event loop until `done` or `ms` pass. Unlike QTest::qWaitFor, which sleeps
// 10 ms between rounds, every event is handled as it comes: the ear's time stamps are
// taken when its data is read.
template <typename F> bool waitFor(F done, int ms) {
    QTimer tick;
    tick.start(1);
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Runs the event loop for `ms`, waking only for events: no polling to add to the figures.
void idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Spread {
    double median = 0, low = 0, high = 0;
    int count = 0;
};

Spread spread(QList<double> values) {
    Spread s;
    if (values.isEmpty())
        return s;
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.first(), values.last(), int(values.size())};
}

void printSpread(const char* what, const Spread& s, const char* unit) {
    if (s.count == 0)
        std::printf("  %-38s nothing measured\n", what);
    else
        std::printf("  %-38s median %6.1f %s, range %.1f .. %.1f (%d)\n", what, s.median, unit,
                    s.low, s.high, s.count);
}

// The room's users and a fresh room of the running server.
struct Room {
    ServerProcess& server;
    std::deque<VoiceUser> users;
    std::deque<BrowserPeer> browsers;
    QString id;

    Room(ServerProcess& s, int people) : server(s) {
        static int serial = 0;
        QStringList members;
        for (int i = 0; i < people; ++i) {
            users.emplace_back(server.origin(), QStringLiteral("u%1x%2").arg(++serial).arg(i));
            members << users.back().id;
        }
        DatabaseService db(users.front().api);
        id = QCoro::waitFor(db.createGroup(QStringLiteral("Клуб"), members)) +
             QStringLiteral("_voice");
    }

    BrowserPeer* browser(const VoiceUser& who, int freq) {
        BrowserPeer::Options o;
        o.uid = who.id;
        o.token = who.token();
        o.voiceUrl = server.wsUrl(QStringLiteral("/ws/voice/") + id);
        o.freq = freq;
        o.mode = BrowserPeer::Options::Mode::AnswerOnly;
        o.listen = {440};
        o.reportMs = 1000; // the reports are our process's work too: kept rare
        BrowserPeer& b = browsers.emplace_back(o);
        if (!b.start() || !waitFor([&] { return b.isJoined(); }, kConnectMs))
            return nullptr;
        return &b;
    }
};

void cpuWithBrowsers(ServerProcess& server, int count, int seconds, bool processing) {
    Room room(server, count + 1);
    VoiceUser& us = room.users.front();
    for (int i = 1; i <= count; ++i) {
        if (!room.browser(room.users[i], 500 + 60 * i)) {
            std::printf("%d browsers: browser %d did not start\n", count, i);
            return;
        }
    }
    RtcEngineOptions options = toneEngineOptions(440);
    options.voiceProcessing = processing;
    us.join(room.id, options);
    const auto heardBoth = [&] {
        int n = 0;
        for (int i = 1; i <= count; ++i) {
            const QString peer = room.users[i].id;
            n += us.levelFrom(peer) > -30 && room.browsers[i - 1].toneFrom(us.id, 440) > -30;
        }
        return n;
    };
    waitFor([&] { return heardBoth() == count; }, kConnectMs);
    const int heard = heardBoth();
    idle(1000); // settle

    const long hz = sysconf(_SC_CLK_TCK);
    const auto start = threadTicks();
    QList<double> perSecond;
    auto last = start;
    for (int s = 0; s < seconds; ++s) {
        idle(1000);
        const auto now = threadTicks();
        perSecond << double(totalTicks(now) - totalTicks(last)) / hz * 100.0;
        last = now;
    }
    std::printf("%d browser%s (%d of %d connections with sound both ways):\n", count,
                count == 1 ? "" : "s", heard, count);
    for (int i = 1; i <= count; ++i) {
        const auto r = room.browsers[i - 1].report(us.id);
        const double weHear = us.levelFrom(room.users[i].id);
        const double itHears = room.browsers[i - 1].toneFrom(us.id, 440);
        if (weHear > -30 && itHears > -30)
            continue;
        std::printf("  browser %d: we hear it at %.1f dBFS, it hears us at %.1f dBFS, its ICE %s,"
                    " %lld packets in\n",
                    i, weHear, itHears, r ? qPrintable(r->ice) : "none",
                    r ? qint64(r->packetsReceived) : 0LL);
        for (const QString& note : room.browsers[i - 1].notes())
            std::printf("    page: %s\n", qPrintable(note));
        std::printf("    peers the page reports: %s\n",
                    qPrintable(room.browsers[i - 1].peerIds().join(", ")));
    }
    printSpread("our process, % of one core", spread(perSecond), "%");
    QList<QPair<double, QString>> rows;
    for (auto it = last.begin(); it != last.end(); ++it) {
        const double pct = double(it.value() - start.value(it.key())) / hz / seconds * 100.0;
        if (pct >= 0.3)
            rows.append({pct, it.key()});
    }
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (const auto& [pct, name] : rows)
        std::printf("    %6.1f %%  %s\n", pct, qPrintable(name));
}

// A sink monitor read as it plays: the wall time of the first loud sample once armed.
class ClickEar {
public:
    explicit ClickEar(const QString& monitor) {
        QObject::connect(&_parec, &QProcess::readyReadStandardOutput, [this] {
            const QByteArray data = _parec.readAllStandardOutput();
            const auto* s = reinterpret_cast<const qint16*>(data.constData());
            for (qsizetype i = 0; i < data.size() / 2 && _armed; ++i) {
                if (std::abs(int(s[i])) > kOurThreshold) {
                    heardAt = wallMs();
                    _armed = false;
                }
            }
        });
        _parec.start(QStringLiteral("parec"),
                     QStringList{QStringLiteral("-d"), monitor} + click_sound::rawFormat());
    }
    ~ClickEar() {
        _parec.kill();
        _parec.waitForFinished();
    }
    void arm() {
        heardAt = -1;
        _armed = true;
    }
    double heardAt = -1;

private:
    QProcess _parec;
    bool _armed = false;
};

// Page clock minus ours, from the round trip that was quickest.
double clockOffset(BrowserPeer& b) {
    double best = 1e9, offset = 0, renderStep = 0;
    for (int i = 0; i < 7; ++i) {
        double pageAt = -1, back = 0;
        auto c = QObject::connect(&b, &BrowserPeer::now, [&](double at, double step) {
            back = wallMs();
            pageAt = at;
            renderStep = step;
        });
        const double sent = wallMs();
        b.askTime();
        waitFor([&] { return pageAt >= 0; }, 1000);
        QObject::disconnect(c);
        if (pageAt >= 0 && back - sent < best) {
            best = back - sent;
            offset = pageAt - (sent + back) / 2;
        }
    }
    std::printf("  page clock - ours: %.2f ms (round trip %.2f ms); the page's audio callback is "
                "%.1f ms,\n  and its times may be early by up to that: the first figure below "
                "may be low by up to it, the second high\n",
                offset, best, renderStep);
    return offset;
}

int latency(ServerProcess& server, int clicks) {
    if (!PulseSound::available()) {
        std::fprintf(stderr, "latency: no sound server (scripts/bench starts one)\n");
        return 1;
    }
    PulseSound pulse;
    for (const char* sink : {"bl_mic", "bl_out"}) {
        if (!pulse.addSink(QString::fromLatin1(sink)))
            return 1;
    }
    Room room(server, 2);
    VoiceUser& us = room.users[0];
    BrowserPeer* b = room.browser(room.users[1], 440);
    if (!b)
        return 1;
    us.join(room.id, RtcEngineOptions{}, QStringLiteral("bl_mic.monitor"),
            QStringLiteral("bl_out"));
    b->silence();
    const bool connected = waitFor(
        [&] {
            const auto r = b->report(us.id);
            return r && r->ice == QLatin1String("connected") && r->packetsReceived > 0;
        },
        kConnectMs);
    if (!connected) {
        const auto r = b->report(us.id);
        std::fprintf(stderr, "latency: no connection (ice %s, %lld packets in)\n%s\n",
                     r ? qPrintable(r->ice) : "none", r ? qint64(r->packetsReceived) : 0LL,
                     b->diagnostics().constData());
        return 1;
    }
    b->listenForClicks(kPageThreshold);
    std::printf("mouth to ear between our client and one browser:\n");
    const double offset = clockOffset(*b);

    QProcess mouth;
    mouth.start(
        QStringLiteral("pacat"),
        QStringList{QStringLiteral("--playback"), QStringLiteral("-d"), QStringLiteral("bl_mic")} +
            click_sound::rawFormat());
    ClickEar ourRig(QStringLiteral("bl_mic.monitor"));
    ClickEar ourEar(QStringLiteral("bl_out.monitor"));
    double pageHeard = -1, pageClicked = -1;
    QObject::connect(b, &BrowserPeer::heard,
                     [&](const QString&, double at) { pageHeard = at - offset; });
    QObject::connect(b, &BrowserPeer::clicked, [&](double at) { pageClicked = at - offset; });
    idle(1500);

    // Clicks at random phases of the sound server's blocks; the lead is taken off.
    auto ourClick = [&] {
        const int lead = QRandomGenerator::global()->bounded(kChunkSamples);
        ourRig.arm();
        pageHeard = -1;
        mouth.write(click_sound::click(lead));
        return wallMs() + lead * 1000.0 / kRate;
    };
    // The first click only starts the playback stream: not measured.
    ourClick();
    waitFor([&] { return pageHeard >= 0; }, 2000);
    idle(400);

    QList<double> toPage, toUs, rigOurs;
    for (int i = 0; i < clicks; ++i) {
        const double at = ourClick();
        if (waitFor([&] { return pageHeard >= 0 && ourRig.heardAt >= 0; }, 2000)) {
            toPage << pageHeard - at;
            rigOurs << ourRig.heardAt - at;
        }
        idle(400);

        ourEar.arm();
        pageClicked = -1;
        b->click();
        if (waitFor([&] { return pageClicked >= 0 && ourEar.heardAt >= 0; }, 2000))
            toUs << ourEar.heardAt - pageClicked;
        idle(400);
    }
    mouth.kill();
    mouth.waitForFinished();
    printSpread("our client -> browser", spread(toPage), "ms");
    printSpread("browser -> our client", spread(toUs), "ms");
    printSpread("rig: our click read back at our mic", spread(rigOurs), "ms");
    return toPage.isEmpty() || toUs.isEmpty() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 6;
    const int clicks = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
    if (BrowserProcess::executable().isEmpty()) {
        std::fprintf(stderr, "no chromium (VESK_CHROMIUM or chromium on PATH)\n");
        return 1;
    }
    if (!BrowserProcess::onlyLoopback()) {
        std::fprintf(stderr, "addresses besides loopback: run through scripts/private-net "
                             "(scripts/bench does)\n");
        return 1;
    }
    ServerProcess server;
    if (!server.start()) {
        std::fprintf(stderr, "vesk_server did not start\n%s\n", server.log().constData());
        return 1;
    }
    const QByteArray part = argc > 3 ? QByteArray(argv[3]) : QByteArray("all");
    if (part == "cpu-processing") {
        std::printf("with echo cancellation and noise suppression:\n");
        for (int count : {1, 4})
            cpuWithBrowsers(server, count, seconds, true);
        return 0;
    }
    if (part != "latency") {
        for (int count : {1, 2, 4, 7})
            cpuWithBrowsers(server, count, seconds, false);
    }
    return part == "cpu" ? 0 : latency(server, clicks);
}
