// Mouth-to-ear latency between two voice clients on loopback. A's microphone is the
// monitor of a null sink; a short click is played into that sink and detected in the
// monitor of B's speaker sink. B's microphone is a silent null sink's monitor, so that
// both run on their microphone's clock as the application does (an output that is the
// clock itself plays later). Both ends of the measurement go through the sound server
// (pacat in, parec out, each with a 5 ms buffer), so the figure includes them: it is an
// upper bound for the engine's own share. Needs a PulseAudio server (scripts/sound_server).
// Run: QT_QPA_PLATFORM=offscreen ./bench_voice_latency [clicks] [full|rig] [jitter ms]
//   rig: listen at A's microphone itself (the measurement's own delay, about 5 ms).

#include "click_sound.h"
#include "platform/rtc/gst_rtc_engine.h"
#include "support/pulse_sound.h"
#include "support/rtc_pair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QtCore/qtestsupport_core.h>
#include <algorithm>
#include <cstdio>

namespace {

using click_sound::kChunkSamples;
using click_sound::kRate;
constexpr qint16 kThreshold = 3000;

// Runs the event loop until `done` or `ms` pass, sleeping between checks.
template <typename F> bool waitFor(F done, int ms) {
    return QTest::qWaitFor(done, ms);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int clicks = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    // "rig": listen at A's microphone itself, to measure the measurement's own delay.
    const bool rigOnly = argc > 2 && QByteArray(argv[2]) == "rig";
    if (!PulseSound::available()) {
        std::fprintf(stderr, "no sound server: run under scripts/sound_server\n");
        return 1;
    }
    PulseSound pulse;
    for (const char* sink : {"lat_mic", "lat_mic_b", "lat_out_a", "lat_out_b"}) {
        if (!pulse.addSink(sink))
            return 1;
    }

    GstRtcEngine::Options a;
    a.localAddresses = {"127.0.0.1"};
    if (argc > 3)
        a.jitterLatencyMs = atoi(argv[3]); // to see the jitter buffer's share
    GstRtcEngine::Options b = a;
    GstRtcEngine engineA(a), engineB(b);
    engineA.applySound({"lat_mic.monitor", "lat_out_a"});
    engineB.applySound({"lat_mic_b.monitor", "lat_out_b"});

    // The mouth: a playback stream into A's microphone sink that only gets data for a
    // click (a steady feed from a timer outruns the sink and queues up seconds of delay).
    QProcess mouth;
    mouth.start("pacat", QStringList{"--playback", "-d", "lat_mic"} + click_sound::rawFormat());
    QElapsedTimer clock;
    clock.start();
    qint64 clickedAt = -1;
    // The sound server moves audio in blocks, and the clicks tend to be written at one
    // phase of them: a random lead of up to one chunk spreads the clicks over all phases,
    // so the figure is not one phase's luck. The lead is taken off the measurement.
    auto click = [&] {
        const int lead = QRandomGenerator::global()->bounded(kChunkSamples);
        mouth.write(click_sound::click(lead));
        clickedAt = clock.nsecsElapsed() + qint64(lead) * 1000000000 / kRate;
    };

    auto micA = QCoro::waitFor(engineA.getUserMedia());
    auto micB = QCoro::waitFor(engineB.getUserMedia());
    auto pcA = QCoro::waitFor(engineA.createPeerConnection(RtcConfig{}));
    auto pcB = QCoro::waitFor(engineB.createPeerConnection(RtcConfig{}));
    pcA->addTrack(*micA->tracks().first(), *micA);
    pcB->addTrack(*micB->tracks().first(), *micB);
    RtcPair pair(*pcA, *pcB);
    QCoro::waitFor(pair.negotiate());
    if (!waitFor(
            [&] {
                return pcB->iceConnectionState() == IceConnectionState::Connected ||
                       pcB->iceConnectionState() == IceConnectionState::Completed;
            },
            10000)) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }

    // The ear: B's speaker, as it plays.
    QProcess ear;
    qint64 heardAt = -1;
    ear.setReadChannel(QProcess::StandardOutput);
    QObject::connect(&ear, &QProcess::readyReadStandardOutput, [&] {
        const QByteArray data = ear.readAllStandardOutput();
        const auto* s = reinterpret_cast<const qint16*>(data.constData());
        for (qsizetype i = 0; i < data.size() / 2; ++i) {
            if (std::abs(int(s[i])) > kThreshold && clickedAt >= 0 && heardAt < 0) {
                heardAt = clock.nsecsElapsed();
                break;
            }
        }
    });
    ear.start("parec", QStringList{"-d", rigOnly ? "lat_mic.monitor" : "lat_out_b.monitor"} +
                           click_sound::rawFormat());
    waitFor([] { return false; }, 1500);

    // A first click only starts the mouth's playback stream (it waits for a full buffer
    // before it plays): not measured.
    click();
    waitFor([&] { return heardAt >= 0; }, 2000);
    waitFor([] { return false; }, 400);

    QList<double> ms;
    for (int i = 0; i < clicks; ++i) {
        heardAt = -1;
        click();
        if (waitFor([&] { return heardAt >= 0; }, 2000))
            ms.append((heardAt - clickedAt) / 1e6);
        waitFor([] { return false; }, 400); // the tail of the click dies away
    }
    mouth.kill();
    ear.kill();
    mouth.waitForFinished();
    ear.waitForFinished();
    if (ms.isEmpty()) {
        std::fprintf(stderr, "no click was heard\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("mouth-to-ear over loopback: %lld of %d clicks heard\n",
                static_cast<long long>(ms.size()), clicks);
    std::printf("  median %.1f ms, min %.1f ms, max %.1f ms (goal < 60 ms)\n", ms[ms.size() / 2],
                ms.first(), ms.last());
    return 0;
}
