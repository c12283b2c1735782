// What a five-person voice mesh puts on the network, and what the far ends hear, with and
// without packet loss: five engines in one process, every pair negotiated over loopback.
//   Traffic: the bytes and packets loopback carries (IP, UDP, SRTP and RTCP, STUN checks
//   included), per second, divided by five: what one client sends, which in a mesh is
//   what each receives too. Needs a network namespace of its own whose loopback carries
//   nothing else (scripts/bench runs it in one).
//   Hearing: with one person talking (a steady tone) and four silent, each listener's
//   output is written to a file and cut into 10 ms windows; a window drops out when it is
//   more than 10 dB below the median window, and dips when more than 3 dB below.
//   Loss: each engine drops that share of the RTP packets that arrive (a lossy network).
// Run: scripts/bench voice_mesh_traffic [seconds=15] [loss percent=0] [talkers=1|5]

#include "full_mesh.h"
#include "platform/rtc/gst_rtc_engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kPeople = 5;
constexpr int kRate = 48000;
constexpr int kWindow = kRate / 100; // 10 ms

// This network namespace's interfaces ("/sys" may show another's): each line after the
// two headings is "name: rx bytes, packets, ... (8 fields), tx bytes, packets, ...".
QMap<QString, QStringList> interfaces() {
    QFile f(QStringLiteral("/proc/self/net/dev"));
    QMap<QString, QStringList> all;
    if (!f.open(QIODevice::ReadOnly))
        return all;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            all.insert(QString::fromLatin1(lines[i].left(colon).trimmed()),
                       QString::fromLatin1(lines[i].mid(colon + 1)).split(' ', Qt::SkipEmptyParts));
    }
    return all;
}

// What loopback has sent: {bytes, packets}.
std::pair<qint64, qint64> loopbackSent() {
    const QStringList fields = interfaces().value(QStringLiteral("lo"));
    return {fields.value(8).toLongLong(), fields.value(9).toLongLong()};
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread spread(std::vector<double> v) {
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// RMS in dBFS of every 10 ms window of a mono S16 file, after `skipS` seconds.
std::vector<double> windowLevels(const QString& path, double skipS) {
    QFile f(path);
    std::vector<double> levels;
    if (!f.open(QIODevice::ReadOnly))
        return levels;
    const QByteArray data = f.readAll();
    const auto* samples = reinterpret_cast<const qint16*>(data.constData());
    const qsizetype count = data.size() / 2;
    for (qsizetype start = qsizetype(skipS * kRate); start + kWindow <= count; start += kWindow) {
        double sum = 0;
        for (int i = 0; i < kWindow; ++i) {
            const double s = samples[start + i] / 32768.0;
            sum += s * s;
        }
        levels.push_back(10 * std::log10(sum / kWindow + 1e-12));
    }
    return levels;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(3, atoi(argv[1])) : 15;
    const int loss = argc > 2 ? std::clamp(atoi(argv[2]), 0, 50) : 0;
    const int talkers = argc > 3 ? std::clamp(atoi(argv[3]), 1, kPeople) : 1;
    if (interfaces().size() != 1)
        std::printf("WARNING: interfaces besides loopback: run in a namespace of its own "
                    "(scripts/bench does), or the traffic counts more than this mesh\n");
    QTemporaryDir dir;
    std::vector<std::unique_ptr<GstRtcEngine>> engines;
    std::vector<std::unique_ptr<LocalStream>> mics;
    for (int i = 0; i < kPeople; ++i) {
        GstRtcEngine::Options o;
        o.sourceDescription =
            i < talkers ? QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.3 freq=%1")
                              .arg(300 + 110 * i)
                        : QStringLiteral("audiotestsrc is-live=true wave=silence");
        o.sinkDescription = QStringLiteral("audioconvert ! audio/x-raw,format=S16LE,channels=1 ! "
                                           "filesink sync=true location=%1")
                                .arg(dir.filePath(QStringLiteral("out%1.raw").arg(i)));
        o.localAddresses = {QStringLiteral("127.0.0.1")};
        o.receiveLossPercent = loss;
        o.voiceProcessing = false; // steady tones: the noise suppression would fade them
        engines.push_back(std::make_unique<GstRtcEngine>(o));
        mics.push_back(QCoro::waitFor(engines.back()->getUserMedia()));
    }
    FullMesh mesh(engines, mics);
    auto& pcs = mesh.pcs;
    QElapsedTimer since;
    since.start();
    const bool connected = QTest::qWaitFor(
        [&] {
            return std::all_of(pcs.begin(), pcs.end(), [](const auto& pc) {
                const IceConnectionState s = pc->iceConnectionState();
                return s == IceConnectionState::Connected || s == IceConnectionState::Completed;
            });
        },
        20000);
    QTest::qWait(2000); // settle: the first reports of loss reach the senders
    const double settledS = since.elapsed() / 1000.0;

    std::vector<double> kbitPerClient, packetsPerClient;
    auto [bytes, packets] = loopbackSent();
    for (int s = 0; s < seconds; ++s) {
        QElapsedTimer second;
        second.start();
        QTest::qWait(1000);
        const auto [b, p] = loopbackSent();
        const double elapsed = second.elapsed() / 1000.0;
        kbitPerClient.push_back(double(b - bytes) * 8 / 1000 / elapsed / kPeople);
        packetsPerClient.push_back(double(p - packets) / elapsed / kPeople);
        bytes = b;
        packets = p;
    }
    const double totalS = since.elapsed() / 1000.0;
    mesh.pcs.clear();
    mesh.pairs.clear();
    mics.clear();
    engines.clear();

    const Spread kbit = spread(kbitPerClient), rate = spread(packetsPerClient);
    std::printf(
        "five-person mesh, %d talking, %d %% of arriving RTP dropped, %d s, connected: %s\n",
        talkers, loss, seconds, connected ? "yes" : "NO");
    std::printf("per client sent (= received): %.1f kbit/s median (%.1f-%.1f), "
                "%.0f packets/s (%.0f-%.0f), on the wire\n",
                kbit.median, kbit.low, kbit.high, rate.median, rate.low, rate.high);
    // What the listeners heard of the talker: only meaningful with one talking.
    if (talkers == 1) {
        std::vector<double> dropouts, dips;
        for (int i = 1; i < kPeople; ++i) {
            std::vector<double> levels =
                windowLevels(dir.filePath(QStringLiteral("out%1.raw").arg(i)), settledS);
            // Only the measured interval: the file runs to the end of the pipeline.
            const size_t windows = size_t((totalS - settledS) * 100);
            if (levels.size() > windows)
                levels.resize(windows);
            if (levels.empty())
                continue;
            std::vector<double> sorted = levels;
            std::sort(sorted.begin(), sorted.end());
            const double median = sorted[sorted.size() / 2];
            const auto share = [&](double below) {
                return 100.0 *
                       double(std::count_if(levels.begin(), levels.end(),
                                            [&](double db) { return db < median - below; })) /
                       double(levels.size());
            };
            dropouts.push_back(share(10));
            dips.push_back(share(3));
            std::printf(
                "  listener %d: tone at %.1f dBFS, %zu windows, %.2f %% drop out, %.2f %% dip\n", i,
                median, levels.size(), dropouts.back(), dips.back());
        }
        const Spread d = spread(dropouts), p = spread(dips);
        std::printf("10 ms windows that drop out (>10 dB down): %.2f %% median (%.2f-%.2f); "
                    "that dip (>3 dB down): %.2f %% (%.2f-%.2f)\n",
                    d.median, d.low, d.high, p.median, p.low, p.high);
    }
    return 0;
}
