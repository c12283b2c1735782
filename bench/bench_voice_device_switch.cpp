// How long a device chosen mid-call takes to be heard: from the choice (the sound settings
// handed to the engine) to the first sound of the new device at the far end. A's
// microphones are two null sinks' monitors, only the second with a tone; each switch to it
// is timed until B plays the tone, and the switch back until B plays silence (what B's
// output plays: a silent peer with DTX sends next to nothing, which its own meter never
// sees). A's speakers
// are two null sinks, the second watched through its monitor by an ear engine; each switch
// to it is timed until the ear hears A's output. Level meters read every 50 ms, so each
// figure is late by up to that much. Needs a PulseAudio server (scripts/bench starts one).
// Run: scripts/bench voice_device_switch [switches=10] [both|speaker|microphone]

#include "platform/rtc/gst_rtc_engine.h"
#include "support/pulse_sound.h"
#include "support/rtc_pair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtCore/qtestsupport_core.h>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double kHeard = -30.0;
constexpr double kSilent = -60.0;
constexpr int kSettleMs = 2500;

GstRtcEngine::Options options(const QString& tone) {
    GstRtcEngine::Options o;
    o.localAddresses = {QStringLiteral("127.0.0.1")};
    o.measureLevels = true;
    o.voiceProcessing = false; // steady tones
    if (!tone.isEmpty())
        o.sourceDescription = tone;
    o.sinkDescription = QStringLiteral("fakesink sync=true");
    return o;
}

// Milliseconds until `done`, or -1 after `ms`.
template <typename F> double timeUntil(F done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done() ? t.nsecsElapsed() / 1e6 : -1;
}

void print(const char* what, std::vector<double> ms) {
    const auto failed = std::count(ms.begin(), ms.end(), -1.0);
    ms.erase(std::remove(ms.begin(), ms.end(), -1.0), ms.end());
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        std::printf("%s: never\n", what);
        return;
    }
    std::printf("%s: median %.0f ms, %.0f-%.0f ms over %zu switches%s\n", what, ms[ms.size() / 2],
                ms.front(), ms.back(), ms.size(), failed ? " (some never)" : "");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int switches = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const QByteArray which = argc > 2 ? QByteArray(argv[2]) : QByteArray("both");
    const bool mics = which != "speaker", speakers = which != "microphone";
    if (!PulseSound::available()) {
        std::fprintf(stderr, "no sound server: run under scripts/bench\n");
        return 1;
    }
    PulseSound pulse;
    for (const char* sink : {"sw_mic1", "sw_mic2", "sw_out1", "sw_out2"}) {
        if (!pulse.addSink(sink))
            return 1;
    }
    pulse.playTone("sw_mic2", 440);
    // The ear first: of the device watches in one process the last made hears of changes.
    GstRtcEngine::Options earOptions = options({});
    GstRtcEngine ear(earOptions);
    ear.applySound({"sw_out2.monitor", {}});
    auto earMic = QCoro::waitFor(ear.getUserMedia());

    GstRtcEngine::Options aOptions = options({});
    aOptions.sinkDescription.clear();
    GstRtcEngine a(aOptions);
    SoundSettings sound{"sw_mic1.monitor", "sw_out1"};
    a.applySound(sound);
    GstRtcEngine b(options(QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.5")));
    auto micA = QCoro::waitFor(a.getUserMedia());
    auto micB = QCoro::waitFor(b.getUserMedia());
    auto pcA = QCoro::waitFor(a.createPeerConnection(RtcConfig{}));
    auto pcB = QCoro::waitFor(b.createPeerConnection(RtcConfig{}));
    pcA->addTrack(*micA->tracks().first(), *micA);
    pcB->addTrack(*micB->tracks().first(), *micB);
    RtcPair pair(*pcA, *pcB);
    QCoro::waitFor(pair.negotiate());
    if (timeUntil([&] { return pcA->receivedLevelDb() > kHeard; }, 20000) < 0) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }
    QTest::qWait(500);

    std::vector<double> micOn, micOff, speaker;
    for (int i = 0; i < switches; ++i) {
        if (mics) {
            sound.inputDeviceId = QStringLiteral("sw_mic2.monitor");
            a.applySound(sound);
            micOn.push_back(timeUntil([&] { return b.outputLevelDb() > kHeard; }, 3000));
            QTest::qWait(200);
            sound.inputDeviceId = QStringLiteral("sw_mic1.monitor");
            a.applySound(sound);
            micOff.push_back(timeUntil([&] { return b.outputLevelDb() < kSilent; }, 3000));
            QTest::qWait(200);
        }
        if (speakers) {
            // An output just put in place holds the mix for a second or two before it
            // plays on time; a user switches once, so each switch starts from a settled one.
            QTest::qWait(kSettleMs);
            sound.outputDeviceId = QStringLiteral("sw_out2");
            a.applySound(sound);
            speaker.push_back(timeUntil([&] { return ear.capturedLevelDb() > kHeard; }, 3000));
            QTest::qWait(kSettleMs);
            sound.outputDeviceId = QStringLiteral("sw_out1");
            a.applySound(sound);
            timeUntil([&] { return ear.capturedLevelDb() < kSilent; }, 3000);
        }
    }
    std::printf("device switched mid-call, until heard (goal about 200 ms):\n");
    print("  microphone, to one with a tone (heard at the far end)", micOn);
    print("  microphone, back to a silent one (silence at the far end)", micOff);
    print("  speaker (heard at the new speaker)", speaker);
    return 0;
}
