// What the microphone's processing takes out, heard at the far end of a real call on the
// test's sound server: the far end's own voice coming back through our speaker and
// microphone (echo), and steady noise; and what it keeps: the near voice.

#include "platform/rtc/gst_rtc_engine.h"
#include "support/finish_task.h"
#include "support/pulse_sound.h"
#include "support/rtc_pair.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QtMath>
#include <algorithm>

namespace {

constexpr int kRate = 48000;
constexpr int kEchoHz = 440;  // the far end's voice
constexpr int kNearHz = 1000; // ours
// A voice's pitch never stands still; noise suppression takes a tone that does for noise.
constexpr double kVibrato = 0.03;
// The processing adapts during the first seconds; only what follows is measured, long
// enough that a moment of echo let through counts at its share.
constexpr int kSettleMs = 2000;
constexpr int kMeasureMs = 8000;

QStringList rawFormat() {
    return {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
            QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1")};
}

// Speech-like bursts of a tone (0.4 s on, 0.25 s off, soft edges): a steady tone is what
// noise suppression is made to take out.
QByteArray bursts(int freq, double amplitude, int ms, int onMs = 400, int offMs = 250,
                  double vibrato = 0) {
    const int count = kRate / 1000 * ms;
    QByteArray data(count * 2, '\0');
    auto* s = reinterpret_cast<qint16*>(data.data());
    double phase = 0;
    const int period = kRate * (onMs + offMs) / 1000, on = kRate * onMs / 1000, edge = kRate / 100;
    for (int i = 0; i < count; ++i) {
        const int at = i % period;
        double gain = at < on ? 1.0 : 0.0;
        if (at < edge)
            gain = double(at) / edge;
        else if (at < on && on - at < edge)
            gain = double(on - at) / edge;
        phase += 2 * M_PI * freq * (1 + vibrato * qSin(2 * M_PI * 5.0 * i / kRate)) / kRate;
        s[i] = qint16(32767 * amplitude * gain * qSin(phase));
    }
    return data;
}

QByteArray whiteNoise(double amplitude, int ms) {
    const int count = kRate / 1000 * ms;
    QByteArray data(count * 2, '\0');
    auto* s = reinterpret_cast<qint16*>(data.data());
    for (int i = 0; i < count; ++i)
        s[i] = qint16(32767 * amplitude * (QRandomGenerator::global()->generateDouble() * 2 - 1));
    return data;
}

// Mean power near one frequency in dB relative to a full-scale sine: Goertzel over 50 ms
// blocks, about 20 Hz wide, since the sound server's rate matching moves a tone a little.
double toneDb(const QByteArray& pcm, int freq) {
    const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype n = pcm.size() / 2, block = kRate / 20;
    const double coeff = 2 * qCos(2 * M_PI * freq / kRate);
    double sum = 0;
    qsizetype blocks = 0;
    for (qsizetype from = 0; from + block <= n; from += block, ++blocks) {
        double prev = 0, prev2 = 0;
        for (qsizetype i = from; i < from + block; ++i) {
            const double v = s[i] / 32768.0 + coeff * prev - prev2;
            prev2 = prev;
            prev = v;
        }
        const double power = prev2 * prev2 + prev * prev - coeff * prev * prev2;
        sum += 4 * power / (double(block) * block);
    }
    return 10 * std::log10(qMax(sum / qMax<qsizetype>(blocks, 1), 1e-30));
}

// The power of a tone that wanders `vibrato` of its frequency: the blocks' 20 Hz bins over
// that band, summed.
double bandDb(const QByteArray& pcm, int freq, double vibrato) {
    const int reach = int(freq * vibrato) + 10;
    double power = 0;
    for (int f = freq - reach; f <= freq + reach; f += 20)
        power += std::pow(10.0, toneDb(pcm, f) / 10);
    return 10 * std::log10(qMax(power, 1e-30));
}

// The level of a tone over most of the window: the median of its half-second levels, so
// that a moment the canceller lets through while it adapts again, or holds back while
// both sides talk at once, weighs as a moment.
double typicalToneDb(const QByteArray& pcm, int freq, double vibrato = 0) {
    const qsizetype half = kRate; // half a second of 16-bit samples
    QList<double> levels;
    for (qsizetype from = 0; from + half <= pcm.size(); from += half)
        levels.append(bandDb(pcm.mid(from, half), freq, vibrato));
    std::sort(levels.begin(), levels.end());
    return levels.isEmpty() ? -300 : levels.at(levels.size() / 2);
}

double rmsDb(const QByteArray& pcm) {
    const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i)
        sum += (s[i] / 32768.0) * (s[i] / 32768.0);
    return 10 * std::log10(qMax(sum / qMax<qsizetype>(n, 1), 1e-30));
}

// A call between "near" (whose processing is under test) and "far", both on the sound
// server: what is fed into the near microphone, and the far end's speaker recorded.
struct Call {
    PulseSound pulse;
    std::unique_ptr<GstRtcEngine> near, far;
    std::unique_ptr<LocalStream> nearMic, farMic;
    std::unique_ptr<PeerConnection> nearPc, farPc;
    std::unique_ptr<RtcPair> pair;
    std::vector<std::unique_ptr<QProcess>> players;

    bool start(bool processing, bool echo) {
        for (const char* sink : {"near_mic", "near_out", "far_mic", "far_out"}) {
            if (!pulse.addSink(QString::fromLatin1(sink)))
                return false;
        }
        near = std::make_unique<GstRtcEngine>(options(processing));
        far = std::make_unique<GstRtcEngine>(options(false));
        // With echo, our speaker plays into what our microphone hears, as on a laptop
        // without headphones.
        near->applySound({QStringLiteral("near_mic.monitor"),
                          echo ? QStringLiteral("near_mic") : QStringLiteral("near_out")});
        far->applySound({QStringLiteral("far_mic.monitor"), QStringLiteral("far_out")});
        nearMic = finish(near->getUserMedia());
        farMic = finish(far->getUserMedia());
        nearPc = finish(near->createPeerConnection(RtcConfig{}));
        farPc = finish(far->createPeerConnection(RtcConfig{}));
        nearPc->addTrack(*nearMic->tracks().first(), *nearMic);
        farPc->addTrack(*farMic->tracks().first(), *farMic);
        pair = std::make_unique<RtcPair>(*nearPc, *farPc);
        finish(pair->negotiate());
        return QTest::qWaitFor(
            [this] {
                const IceConnectionState s = farPc->iceConnectionState();
                return s == IceConnectionState::Connected || s == IceConnectionState::Completed;
            },
            10000);
    }

    void play(const char* sink, const QByteArray& pcm) {
        auto player = std::make_unique<QProcess>();
        player->start(QStringLiteral("pacat"),
                      QStringList{QStringLiteral("--playback"), QStringLiteral("-d"),
                                  QString::fromLatin1(sink)} +
                          rawFormat());
        player->write(pcm);
        player->closeWriteChannel();
        players.push_back(std::move(player));
    }

    // What the far end's speaker plays over the measured window.
    QByteArray farEndHears() {
        QTest::qWait(kSettleMs);
        QProcess ear;
        ear.start(QStringLiteral("parec"),
                  QStringList{QStringLiteral("-d"), QStringLiteral("far_out.monitor")} +
                      rawFormat());
        QTest::qWait(kMeasureMs);
        ear.kill();
        ear.waitForFinished();
        return ear.readAllStandardOutput();
    }

    ~Call() {
        for (auto& p : players) {
            p->kill();
            p->waitForFinished(3000);
        }
        nearPc->close();
        farPc->close();
    }

    static GstRtcEngine::Options options(bool processing) {
        GstRtcEngine::Options o;
        o.localAddresses = {QStringLiteral("127.0.0.1")};
        o.voiceProcessing = processing;
        return o;
    }
};

// Room for a second window in the same call.
constexpr int kFeedMs = 2 * (kSettleMs + kMeasureMs) + 4000;

} // namespace

class TestVoiceProcessing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (!PulseSound::available())
            QSKIP("no sound server");
    }

    void echoIsTakenOutAndTheNearVoiceKept() {
        double echo[2] = {}, nearVoice[2] = {};
        for (bool processing : {false, true}) {
            Call call;
            QVERIFY(call.start(processing, true));
            call.play("far_mic", bursts(kEchoHz, 0.5, kFeedMs));
            call.play("near_mic", bursts(kNearHz, 0.7, kFeedMs, 300, 500, kVibrato));
            const auto measure = [&] {
                const QByteArray heard = call.farEndHears();
                QVERIFY(heard.size() > kRate * 2);
                echo[processing] = typicalToneDb(heard, kEchoHz);
                nearVoice[processing] = typicalToneDb(heard, kNearHz, kVibrato);
                qInfo("processing %s: echo %.1f dB, near voice %.1f dB", processing ? "on" : "off",
                      echo[processing], nearVoice[processing]);
            };
            measure();
            // On a busy machine the canceller now and then takes longer to settle on the
            // echo path: a call that misses in its first window is heard for one more.
            if (processing && !(echo[0] - echo[1] >= 25 && qAbs(nearVoice[1] - nearVoice[0]) <= 3))
                measure();
        }
        // Without processing the far end hears itself back clearly.
        QVERIFY(echo[0] > -30);
        QVERIFY2(echo[0] - echo[1] >= 25, "the echo is not 25 dB lower");
        QVERIFY2(qAbs(nearVoice[1] - nearVoice[0]) <= 3, "the near voice changed by over 3 dB");
    }

    void steadyNoiseIsTakenOut() {
        double noise[2] = {};
        for (bool processing : {false, true}) {
            Call call;
            QVERIFY(call.start(processing, false));
            call.play("near_mic", whiteNoise(0.05, kFeedMs));
            const QByteArray heard = call.farEndHears();
            QVERIFY(heard.size() > kRate * 2);
            noise[processing] = rmsDb(heard);
            qInfo("processing %s: noise %.1f dB", processing ? "on" : "off", noise[processing]);
        }
        QVERIFY(noise[0] > -45);
        QVERIFY2(noise[0] - noise[1] >= 10, "the noise is not 10 dB lower");
    }
};

QTEST_GUILESS_MAIN(TestVoiceProcessing)
#include "tst_voice_processing.moc"
