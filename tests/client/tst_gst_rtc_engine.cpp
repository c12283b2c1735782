#include "platform/rtc/gst_rtc_engine.h"
#include "support/finish_task.h"
#include "support/pulse_sound.h"
#include "support/rtc_pair.h"
#include "support/tone_engine.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <vector>

namespace {

// A live tone standing in for a microphone, with the level meters on.
GstRtcEngine::Options toneEngine(int freq) {
    GstRtcEngine::Options options = toneEngineOptions(freq);
    options.measureLevels = true;
    return options;
}

bool connected(const PeerConnection& pc) {
    const IceConnectionState s = pc.iceConnectionState();
    return s == IceConnectionState::Connected || s == IceConnectionState::Completed;
}

// Changes some of an engine's sound settings and keeps the rest.
template <typename Change> void tune(RtcEngine& engine, SoundSettings& sound, Change change) {
    change(sound);
    engine.applySound(sound);
}

// One side of a call: engine, microphone, one connection.
struct Side {
    GstRtcEngine engine;
    SoundSettings sound;
    std::unique_ptr<LocalStream> mic;
    std::unique_ptr<PeerConnection> pc;

    template <typename Change> void tune(Change change) { ::tune(engine, sound, change); }

    explicit Side(int freq) : engine(toneEngine(freq)) {
        mic = finish(engine.getUserMedia());
        pc = finish(engine.createPeerConnection(RtcConfig{}));
        for (MediaTrack* t : mic->tracks())
            pc->addTrack(*t, *mic);
    }
};

// A on the sound server's devices (`sound`; what `options` leaves to them), in a call with
// B, a tone engine: negotiated.
struct DeviceCall {
    GstRtcEngine aEngine;
    SoundSettings aSound;
    std::unique_ptr<LocalStream> aMic;
    std::unique_ptr<PeerConnection> aPc;
    Side b;
    RtcPair pair;

    DeviceCall(const GstRtcEngine::Options& options, SoundSettings sound)
        : aEngine(options), aSound(std::move(sound)), aMic(capture(aEngine, aSound)),
          aPc(finish(aEngine.createPeerConnection(RtcConfig{}))), b(660), pair(*aPc, *b.pc) {
        aPc->addTrack(*aMic->tracks().first(), *aMic);
        finish(pair.negotiate());
    }
    template <typename Change> void tune(Change change) { ::tune(aEngine, aSound, change); }

    static std::unique_ptr<LocalStream> capture(GstRtcEngine& engine, const SoundSettings& sound) {
        engine.applySound(sound);
        return finish(engine.getUserMedia());
    }
};

// An offer as a standard browser makes it: Opus as payload type 111 with its parameters,
// and 20 ms frames asked for.
void offerLikeABrowser(QString& sdp) {
    sdp.replace(QLatin1String("SAVPF 96"), QLatin1String("SAVPF 111"));
    sdp.replace(
        QLatin1String("a=rtpmap:96 OPUS/48000/2"),
        QLatin1String("a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n"
                      "a=ptime:20"),
        Qt::CaseInsensitive);
    sdp.replace(QRegularExpression(QStringLiteral("a=rtcp-fb:96 ")),
                QStringLiteral("a=rtcp-fb:111 "));
    sdp.replace(QRegularExpression(QStringLiteral("a=fmtp:96 [^\r]*\r\n")), QString());
}

// An offer that takes no audio we can send: we answer, but nothing of ours is negotiated.
void offerNoOpus(QString& sdp) {
    sdp.replace(QLatin1String("OPUS/48000/2"), QLatin1String("PCMU/8000"), Qt::CaseInsensitive);
}

constexpr double kHeard = -30.0;  // a 0.5 sine arrives at about -9 dBFS
constexpr double kSilent = -60.0; // digital silence through Opus

} // namespace

class TestGstRtcEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void twoPeersOnLoopbackHearEachOther() {
        Side a(440), b(660);
        QSignalSpy candidates(a.pc.get(), &PeerConnection::iceCandidate);
        RtcPair pair(*a.pc, *b.pc);
        finish(pair.negotiate());
        // Opus as standard endpoints name it, both ways.
        for (const QString& sdp : {pair.offer.sdp, pair.answer.sdp})
            QVERIFY2(sdp.contains(QLatin1String("a=rtpmap:96 opus/48000/2"), Qt::CaseInsensitive),
                     qPrintable(sdp));
        QTRY_VERIFY_WITH_TIMEOUT(connected(*a.pc) && connected(*b.pc), 10000);
        QVERIFY(candidates.count() > 0);
        const auto first = candidates.first().first().value<IceCandidate>();
        QVERIFY(first.candidate && first.candidate->contains(QLatin1String("127.0.0.1")));
        QCOMPARE(first.sdpMLineIndex, 0);
        QVERIFY(first.sdpMid && !first.sdpMid->isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() > kHeard, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(a.pc->receivedLevelDb() > kHeard, 5000);
        // The mix plays a moment later: it waits for the pipeline's latency.
        QTRY_VERIFY_WITH_TIMEOUT(b.engine.outputLevelDb() > kHeard, 3000);
        QVERIFY(a.engine.capturedLevelDb() > kHeard);
    }

    void connectionMadeWellAfterTheTrackWasAddedPlays() {
        // Slow signalling: the microphone runs for a while before the peers connect (longer
        // than a second, where the receiver stops trusting the first packet's timing). The
        // received audio must still reach the output, on both sides.
        Side a(440), b(660);
        QTest::qWait(1500);
        RtcPair pair(*a.pc, *b.pc);
        finish(pair.negotiate());
        QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() > kHeard, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(a.pc->receivedLevelDb() > kHeard, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(b.engine.outputLevelDb() > kHeard, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(a.engine.outputLevelDb() > kHeard, 3000);
    }

    void disabledTrackSendsSilenceAndMutedOutputPlaysNothing() {
        Side a(440), b(660);
        RtcPair pair(*a.pc, *b.pc);
        finish(pair.negotiate());
        QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() > kHeard, 10000);

        a.mic->audioTracks().first()->setEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() < kSilent, 5000);
        a.mic->audioTracks().first()->setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() > kHeard, 5000);

        // The speaker switch: still received, no longer played.
        b.tune([](SoundSettings& s) { s.speakerOn = false; });
        QTRY_VERIFY_WITH_TIMEOUT(b.engine.outputLevelDb() < kSilent, 5000);
        QVERIFY(b.pc->receivedLevelDb() > kHeard);
        b.tune([](SoundSettings& s) { s.speakerOn = true; });
        QTRY_VERIFY_WITH_TIMEOUT(b.engine.outputLevelDb() > kHeard, 5000);
    }

    void volumesApplyToARunningCall() {
        // The tone arrives near -9 dBFS; a tenth of the volume takes 20 dB off.
        Side a(440), b(660);
        RtcPair pair(*a.pc, *b.pc);
        finish(pair.negotiate());
        QTRY_VERIFY_WITH_TIMEOUT(b.engine.outputLevelDb() > -15, 10000);
        b.tune([](SoundSettings& s) { s.speakerVolume = 0.1; });
        QTRY_VERIFY_WITH_TIMEOUT(b.engine.outputLevelDb() < -22, 5000);
        QVERIFY(b.pc->receivedLevelDb() > -15);
        a.tune([](SoundSettings& s) { s.micVolume = 0.1; });
        QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() < -22, 5000);
    }

    void thirdConnectionJoinsARunningPipeline() {
        // One microphone, encoded once, feeds two connections; closing one leaves the other.
        Side a(440), b(660);
        GstRtcEngine cEngine(toneEngine(880));
        auto cMic = finish(cEngine.getUserMedia());
        auto aToC = finish(a.engine.createPeerConnection(RtcConfig{}));
        auto cToA = finish(cEngine.createPeerConnection(RtcConfig{}));
        aToC->addTrack(*a.mic->tracks().first(), *a.mic);
        cToA->addTrack(*cMic->tracks().first(), *cMic);
        RtcPair ab(*a.pc, *b.pc), ac(*aToC, *cToA);
        finish(ab.negotiate());
        finish(ac.negotiate());
        QTRY_VERIFY_WITH_TIMEOUT(
            b.pc->receivedLevelDb() > kHeard && cToA->receivedLevelDb() > kHeard, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            aToC->receivedLevelDb() > kHeard && a.pc->receivedLevelDb() > kHeard, 5000);
        aToC->close();
        aToC.reset();
        QTest::qWait(300);
        QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() > kHeard, 3000);
        QVERIFY(a.engine.capturedLevelDb() > kHeard);
    }

    void everyPeerHearsAcrossAFrameLengthChange() {
        // Past two peers the microphone goes out in longer frames, and back in shorter ones
        // when the call shrinks: the encoder switches mid-call. Each peer must go on hearing
        // fresh audio (a volume change reaching it proves the stream still flows).
        Side a(440), b(660), c(770), d(880);
        std::vector<std::unique_ptr<PeerConnection>> fromA;
        std::vector<std::unique_ptr<RtcPair>> pairs;
        pairs.push_back(std::make_unique<RtcPair>(*a.pc, *b.pc));
        for (Side* other : {&c, &d}) {
            fromA.push_back(finish(a.engine.createPeerConnection(RtcConfig{})));
            fromA.back()->addTrack(*a.mic->tracks().first(), *a.mic);
            pairs.push_back(std::make_unique<RtcPair>(*fromA.back(), *other->pc));
        }
        for (auto& pair : pairs)
            finish(pair->negotiate());
        auto levels = [&] {
            return QList<double>{b.pc->receivedLevelDb(), c.pc->receivedLevelDb(),
                                 d.pc->receivedLevelDb()};
        };
        auto all = [](const QList<double>& dbs, auto test) {
            return std::all_of(dbs.begin(), dbs.end(), test);
        };
        QTRY_VERIFY_WITH_TIMEOUT(all(levels(), [](double db) { return db > -15; }), 10000);
        a.tune([](SoundSettings& s) { s.micVolume = 0.1; });
        QTRY_VERIFY_WITH_TIMEOUT(all(levels(), [](double db) { return db < -22; }), 5000);

        fromA.front()->close();
        a.tune([](SoundSettings& s) { s.micVolume = 1.0; });
        QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() > -15 && d.pc->receivedLevelDb() > -15,
                                 5000);
    }

    void outputSwapsDuringACall() {
        // Null sinks stand in for a microphone and two speakers; a second engine listens at
        // the second speaker through its monitor.
        if (!PulseSound::available())
            QSKIP("no sound server");
        PulseSound pulse;
        for (const char* sink : {"swap_mic", "swap_out1", "swap_out2"})
            QVERIFY(pulse.addSink(sink));
        GstRtcEngine::Options devices = toneEngine(0);
        devices.sourceDescription.clear();
        devices.sinkDescription.clear();
        GstRtcEngine aEngine(devices), ear(devices);
        SoundSettings aSound{"swap_mic.monitor", "swap_out1"};
        aEngine.applySound(aSound);
        ear.applySound({"swap_out2.monitor", {}});
        auto aMic = finish(aEngine.getUserMedia());
        auto earMic = finish(ear.getUserMedia());
        auto aPc = finish(aEngine.createPeerConnection(RtcConfig{}));
        aPc->addTrack(*aMic->tracks().first(), *aMic);
        Side b(440);
        RtcPair pair(*aPc, *b.pc);
        finish(pair.negotiate());
        QTRY_VERIFY_WITH_TIMEOUT(aPc->receivedLevelDb() > kHeard, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(aEngine.outputLevelDb() > kHeard, 5000);
        QTest::qWait(300);
        QVERIFY(ear.capturedLevelDb() < kSilent);

        tune(aEngine, aSound, [](SoundSettings& s) { s.outputDeviceId = "swap_out2"; });
        QTRY_VERIFY_WITH_TIMEOUT(ear.capturedLevelDb() > kHeard, 5000);
        // The call goes on through the swap (the mix held at the swap may lose a moment).
        QTRY_VERIFY_WITH_TIMEOUT(aEngine.outputLevelDb() > kHeard, 2000);
        QVERIFY(aPc->receivedLevelDb() > kHeard);
        // A device that is gone gives way to the default one, and the call goes on.
        tune(aEngine, aSound, [](SoundSettings& s) { s.outputDeviceId = "no_such_speaker"; });
        QTRY_VERIFY_WITH_TIMEOUT(ear.capturedLevelDb() < kSilent, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(aEngine.outputLevelDb() > kHeard, 5000);
    }

    void microphoneSwapsDuringACall() {
        // A talks from one null sink's monitor to B; choosing another one mid-call moves
        // the capture there, on the same connection, and B goes on hearing A.
        if (!PulseSound::available())
            QSKIP("no sound server");
        PulseSound pulse;
        for (const char* sink : {"pick_mic1", "pick_mic2"})
            QVERIFY(pulse.addSink(sink));
        pulse.playTone("pick_mic1", 440);
        GstRtcEngine::Options options = toneEngine(0);
        options.sourceDescription.clear();
        DeviceCall call(options, {"pick_mic1.monitor", {}});
        PeerConnection& atB = *call.b.pc;
        QTRY_VERIFY_WITH_TIMEOUT(atB.receivedLevelDb() > kHeard, 10000);

        // The second microphone is silent until something plays into it.
        call.tune([](SoundSettings& s) { s.inputDeviceId = "pick_mic2.monitor"; });
        QTRY_VERIFY_WITH_TIMEOUT(atB.receivedLevelDb() < kSilent, 3000);
        pulse.playTone("pick_mic2", 880);
        QTRY_VERIFY_WITH_TIMEOUT(atB.receivedLevelDb() > kHeard, 3000);
        QVERIFY(connected(*call.aPc) && connected(atB));
        // Back to the first, and nothing is said about the devices: both are there.
        pulse.stopTone("pick_mic2");
        call.tune([](SoundSettings& s) { s.inputDeviceId = "pick_mic1.monitor"; });
        QTRY_VERIFY_WITH_TIMEOUT(atB.receivedLevelDb() > kHeard, 3000);
        QCOMPARE(call.aEngine.deviceFallback(), DeviceFallback{});
    }

    void anUnpluggedDeviceGivesWayToTheDefaultUntilItReturns_data() {
        QTest::addColumn<bool>("microphone");
        QTest::newRow("microphone") << true;
        QTest::newRow("speaker") << false;
    }
    void anUnpluggedDeviceGivesWayToTheDefaultUntilItReturns() {
        // A's chosen device goes away mid-call: the default one takes its place at once,
        // the engine says so, and the call goes on; when the device is back, A uses it
        // again. A microphone is heard at B; a speaker through an ear engine at the
        // monitor of the sink A plays into. (The ear starts first: of the watches over the
        // devices in one process, the one started last hears of their changes, and A's
        // must.)
        QFETCH(bool, microphone);
        if (!PulseSound::available())
            QSKIP("no sound server");
        PulseSound pulse;
        const QString device = microphone ? "plug_mic" : "plug_out";
        QVERIFY(pulse.addSink(device));
        GstRtcEngine::Options devices = toneEngine(0);
        devices.sourceDescription.clear();
        std::unique_ptr<GstRtcEngine> ear;
        std::unique_ptr<LocalStream> earMic;
        const auto listenAt = [&](const QString& sink) {
            earMic.reset();
            ear = std::make_unique<GstRtcEngine>(devices);
            ear->applySound({sink + ".monitor", {}});
            earMic = finish(ear->getUserMedia());
        };
        if (!microphone)
            listenAt(device);
        GstRtcEngine::Options options = microphone ? devices : toneEngine(440);
        if (!microphone)
            options.sinkDescription.clear();
        SoundSettings sound;
        if (microphone)
            sound.inputDeviceId = device + ".monitor";
        else
            sound.outputDeviceId = device;
        DeviceCall call(options, sound);
        GstRtcEngine& aEngine = call.aEngine;
        PeerConnection& aPc = *call.aPc;
        PeerConnection& atB = *call.b.pc;
        QSignalSpy fallbacks(&aEngine, &RtcEngine::deviceFallbackChanged);
        QTRY_VERIFY_WITH_TIMEOUT(connected(aPc) && connected(atB), 10000);
        const auto heard = [&] {
            return microphone ? atB.receivedLevelDb() : ear->capturedLevelDb();
        };
        if (microphone)
            pulse.playTone(device, 440);
        QTRY_VERIFY_WITH_TIMEOUT(heard() > kHeard, 10000);
        QCOMPARE(aEngine.deviceFallback(), DeviceFallback{});

        QVERIFY(pulse.removeSink(device));
        QTRY_VERIFY_WITH_TIMEOUT(aEngine.deviceFallback().any(), 3000);
        QCOMPARE(aEngine.deviceFallback(), (DeviceFallback{microphone, !microphone}));
        QCOMPARE(fallbacks.count(), 1);
        // The default microphone is the default output's monitor on this server; the ear
        // was moved there with its device.
        const QString fallbackSink = PulseSound::defaultSink();
        QVERIFY(!fallbackSink.isEmpty() && fallbackSink != device);
        if (microphone)
            pulse.playTone(fallbackSink, 880);
        QTRY_VERIFY_WITH_TIMEOUT(heard() > kHeard, 5000);
        QVERIFY(connected(aPc) && connected(atB));

        QVERIFY(pulse.addSink(device));
        QTRY_VERIFY_WITH_TIMEOUT(!aEngine.deviceFallback().any(), 5000);
        QCOMPARE(fallbacks.count(), 2);
        if (microphone) {
            pulse.stopTone(fallbackSink);
            QTRY_VERIFY_WITH_TIMEOUT(heard() < kSilent, 10000);
            pulse.playTone(device, 440);
        } else {
            listenAt(device);
        }
        QTRY_VERIFY_WITH_TIMEOUT(heard() > kHeard, 5000);
    }

    void answersAStandardOfferOnItsTerms() {
        // A browser offers Opus as 111 with 20 ms frames: the answer sends on that m-line,
        // with that payload type, and the offerer hears it.
        Side a(440), b(660);
        RtcPair pair(*a.pc, *b.pc);
        pair.editOffer = offerLikeABrowser;
        finish(pair.negotiate());
        const QString& answer = pair.answer.sdp;
        QVERIFY2(answer.contains(QLatin1String("a=sendrecv")), qPrintable(answer));
        QVERIFY2(answer.contains(QLatin1String("a=rtpmap:111 OPUS/48000/2"), Qt::CaseInsensitive),
                 qPrintable(answer));
        QVERIFY2(answer.count(QLatin1String("m=audio")) == 1, qPrintable(answer));
        QTRY_VERIFY_WITH_TIMEOUT(a.pc->receivedLevelDb() > kHeard, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() > kHeard, 5000);
    }

    void aPeerWantingOtherFramesComesAndGoesBesideAnother() {
        // B takes our frames; C and later D ask for 20 ms frames with FEC, which another
        // encoder makes. While C comes and goes, B hears every change of A's voice.
        Side a(440), b(660);
        RtcPair ab(*a.pc, *b.pc);
        finish(ab.negotiate());
        QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() > -15, 10000);
        for (int round = 0; round < 2; ++round) {
            auto other = std::make_unique<Side>(880);
            auto aToOther = finish(a.engine.createPeerConnection(RtcConfig{}));
            aToOther->addTrack(*a.mic->tracks().first(), *a.mic);
            RtcPair pair(*other->pc, *aToOther);
            pair.editOffer = offerLikeABrowser;
            finish(pair.negotiate());
            QTRY_VERIFY_WITH_TIMEOUT(other->pc->receivedLevelDb() > -15, 10000);
            a.tune([](SoundSettings& s) { s.micVolume = 0.1; });
            QTRY_VERIFY_WITH_TIMEOUT(
                b.pc->receivedLevelDb() < -22 && other->pc->receivedLevelDb() < -22, 3000);
            a.tune([](SoundSettings& s) { s.micVolume = 1.0; });
            QTRY_VERIFY_WITH_TIMEOUT(
                b.pc->receivedLevelDb() > -15 && other->pc->receivedLevelDb() > -15, 3000);
            aToOther->close();
        }
        a.tune([](SoundSettings& s) { s.micVolume = 0.1; });
        QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() < -22, 3000);
    }

    void noConnectionHoldsUpTheOthers_data() {
        QTest::addColumn<bool>("sendingNegotiated");
        QTest::addColumn<bool>("peerVanishes");
        QTest::newRow("a connection whose sending side is never negotiated") << false << false;
        QTest::newRow("a peer that goes without a word") << true << true;
    }
    void noConnectionHoldsUpTheOthers() {
        // A talks to B and to C; whatever becomes of A's connection to C, B goes on hearing
        // every change of A's voice, and A goes on hearing B.
        QFETCH(bool, sendingNegotiated);
        QFETCH(bool, peerVanishes);
        Side a(440), b(660);
        auto c = std::make_unique<Side>(880);
        auto aToC = finish(a.engine.createPeerConnection(RtcConfig{}));
        aToC->addTrack(*a.mic->tracks().first(), *a.mic);
        RtcPair ab(*a.pc, *b.pc), ca(*c->pc, *aToC);
        if (!sendingNegotiated)
            ca.editOffer = offerNoOpus;
        finish(ab.negotiate());
        finish(ca.negotiate());
        QTRY_VERIFY_WITH_TIMEOUT(connected(*aToC) && connected(*c->pc), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() > -15, 10000);
        if (peerVanishes)
            c.reset();
        for (double volume : {0.1, 1.0, 0.1, 1.0}) {
            a.tune([volume](SoundSettings& s) { s.micVolume = volume; });
            if (volume < 0.5)
                QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() < -22, 3000);
            else
                QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() > -15, 3000);
        }
        b.tune([](SoundSettings& s) { s.micVolume = 0.1; });
        QTRY_VERIFY_WITH_TIMEOUT(a.pc->receivedLevelDb() < -22, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(a.engine.outputLevelDb() < -22, 3000);
    }

    void stalledMicrophoneKeepsTheCallAndIsReported() {
        // The microphone stops delivering mid-call and comes back: meanwhile A still plays
        // what B sends, and the engine says so both ways.
        if (!PulseSound::available())
            QSKIP("no sound server");
        PulseSound pulse;
        QVERIFY(pulse.addSink("stall_mic"));
        pulse.playTone("stall_mic", 440);
        GstRtcEngine::Options options = toneEngine(0);
        options.sourceDescription.clear();
        options.captureTimeoutMs = 400;
        GstRtcEngine aEngine(options);
        SoundSettings sound;
        sound.inputDeviceId = QStringLiteral("stall_mic.monitor");
        aEngine.applySound(sound);
        QSignalSpy changes(&aEngine, &RtcEngine::captureChanged);
        auto aMic = finish(aEngine.getUserMedia());
        auto aPc = finish(aEngine.createPeerConnection(RtcConfig{}));
        aPc->addTrack(*aMic->tracks().first(), *aMic);
        Side b(660);
        RtcPair pair(*aPc, *b.pc);
        finish(pair.negotiate());
        QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() > kHeard, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(aEngine.outputLevelDb() > -15, 5000);
        // A sound server may take longer than the time-out to start delivering.
        QVERIFY(changes.isEmpty() || changes.last().at(0).toBool());
        changes.clear();

        QVERIFY(pulse.suspendSink("stall_mic", true));
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 5000);
        QCOMPARE(changes.at(0).at(0).toBool(), false);
        b.tune([](SoundSettings& s) { s.micVolume = 0.1; });
        QTRY_VERIFY_WITH_TIMEOUT(aEngine.outputLevelDb() < -22, 3000);
        b.tune([](SoundSettings& s) { s.micVolume = 1.0; });
        QTRY_VERIFY_WITH_TIMEOUT(aEngine.outputLevelDb() > -15, 3000);
        QCOMPARE(changes.count(), 1);

        QVERIFY(pulse.suspendSink("stall_mic", false));
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, 5000);
        QCOMPARE(changes.at(1).at(0).toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(b.pc->receivedLevelDb() > kHeard, 5000);
    }

    void silentMicrophoneIsNoFailure() {
        // A microphone that opens but says nothing: the capture stands, and is reported
        // as not delivering.
        GstRtcEngine::Options options = toneEngine(440);
        options.sourceDescription = QStringLiteral("appsrc is-live=true format=time");
        options.captureTimeoutMs = 300;
        GstRtcEngine engine(options);
        QSignalSpy changes(&engine, &RtcEngine::captureChanged);
        auto mic = finish(engine.getUserMedia());
        QVERIFY(mic && !mic->tracks().isEmpty());
        QVERIFY(finish(engine.createPeerConnection(RtcConfig{})));
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 3000);
        QCOMPARE(changes.at(0).at(0).toBool(), false);
    }

    void soundServerOutputPlaysTheFirstPeer() {
        // Microphone and speaker on the sound server, as a user has them. Until the first
        // peer the output is given only the mix of nobody; then that peer must play, and
        // go on playing (its volume change reaches the output).
        if (!PulseSound::available())
            QSKIP("no sound server");
        PulseSound pulse;
        QVERIFY(pulse.addSink("first_mic"));
        QVERIFY(pulse.addSink("first_out"));
        pulse.playTone("first_mic", 300);
        GstRtcEngine::Options options = toneEngine(0);
        options.sourceDescription.clear();
        options.sinkDescription.clear();
        GstRtcEngine aEngine(options);
        SoundSettings sound;
        sound.inputDeviceId = QStringLiteral("first_mic.monitor");
        sound.outputDeviceId = QStringLiteral("first_out");
        aEngine.applySound(sound);
        auto aMic = finish(aEngine.getUserMedia());
        auto aPc = finish(aEngine.createPeerConnection(RtcConfig{}));
        aPc->addTrack(*aMic->tracks().first(), *aMic);
        Side b(440);
        RtcPair pair(*b.pc, *aPc);
        finish(pair.negotiate());
        QTRY_VERIFY_WITH_TIMEOUT(aPc->receivedLevelDb() > kHeard, 10000);
        // What arrives plays at once: the output's delay is a few tens of milliseconds.
        QTRY_VERIFY_WITH_TIMEOUT(aEngine.outputLevelDb() > -15, 1000);
        b.tune([](SoundSettings& s) { s.micVolume = 0.1; });
        QTRY_VERIFY_WITH_TIMEOUT(aEngine.outputLevelDb() < -22, 3000);
    }

    void closingFailsWaitingOperations() {
        Side a(440);
        auto task = a.pc->createOffer();
        a.pc->close();
        QVERIFY_THROWS_EXCEPTION(RtcError, finish(std::move(task)));
        QVERIFY_THROWS_EXCEPTION(RtcError, finish(a.pc->createAnswer()));
    }

    void rejectsMalformedDescriptions() {
        Side a(440);
        QVERIFY_THROWS_EXCEPTION(RtcError,
                                 finish(a.pc->setRemoteDescription({"not sdp", SdpType::Offer})));
        QVERIFY_THROWS_EXCEPTION(RtcError,
                                 finish(a.pc->setRemoteDescription({"v=0\r\n", SdpType::Answer})));
    }

    void captureFailuresAreReportedQuickly_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("unknown element") << "nosuchelement";
        QTest::newRow("sound server unreachable") << "pulsesrc server=127.0.0.1:9";
    }
    void captureFailuresAreReportedQuickly() {
        QFETCH(QString, source);
        GstRtcEngine::Options options = toneEngine(440);
        options.sourceDescription = source;
        options.captureTimeoutMs = 500;
        GstRtcEngine engine(options);
        QElapsedTimer clock;
        clock.start();
        try {
            finish(engine.getUserMedia());
            QFAIL("capture should fail");
        } catch (const RtcError& e) {
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(clock.elapsed() < 3000);
        QVERIFY_THROWS_EXCEPTION(RtcError, finish(engine.createPeerConnection(RtcConfig{})));
    }
};

QTEST_MAIN(TestGstRtcEngine)
#include "tst_gst_rtc_engine.moc"
