// Our voice client against a standard WebRTC peer: headless Chromium in the same room of
// a real vesk_server. Every case measures the sound at both ends.
#include "app/app_setup.h"
#include "services/database_service.h"
#include "support/browser_peer.h"
#include "support/server_process.h"
#include "support/voice_user.h"

#include <QRegularExpression>
#include <QTest>
#include <deque>
#include <memory>

namespace {

// Every sender's tone is a sine at half scale: about -9 dBFS RMS at our meters and -6 dBFS
// at the browser's (the level of the tone's own frequency). Heard means within 24 dB of
// that: room for the codec and for a measuring window that straddles the start, and far
// above silence or another sender's frequency (below -60 dBFS).
constexpr double kHeard = -30.0;
// How long a connection may take to carry sound; VESK_BROWSER_CONNECT_MS changes it.
int connectMs() {
    const int chosen = qEnvironmentVariableIntValue("VESK_BROWSER_CONNECT_MS");
    return chosen > 0 ? chosen : 20000;
}
constexpr int kFreqs[] = {440, 660, 880, 1100};

QString ids(const QStringList& list) {
    return list.join(QStringLiteral(", "));
}

} // namespace

class TestVoiceBrowserE2e : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ServerProcess> _server;
    std::deque<VoiceUser> _users;
    std::deque<BrowserPeer> _browsers;
    QString _room;
    QByteArray _browserFailure; // why browser() gave no browser

    VoiceUser& user(const QString& name) { return _users.emplace_back(_server->origin(), name); }

    // The room: one server with every registered user as a member.
    void makeRoom() {
        QStringList members;
        for (const VoiceUser& u : _users)
            members << u.id;
        DatabaseService db(_users.front().api);
        _room = QCoro::waitFor(db.createGroup(QStringLiteral("Клуб"), members)) +
                QStringLiteral("_voice");
    }

    // `who` in the room as a browser; returns once its voice connection is up.
    BrowserPeer* browser(const VoiceUser& who, int freq, BrowserPeer::Options::Mode mode,
                         bool ptime20 = false, bool dtx = false) {
        BrowserPeer::Options o;
        o.uid = who.id;
        o.token = who.token();
        o.voiceUrl = _server->wsUrl(QStringLiteral("/ws/voice/") + _room);
        o.freq = freq;
        o.mode = mode;
        o.ptime20 = ptime20;
        o.dtx = dtx;
        o.listen = QList<int>(std::begin(kFreqs), std::end(kFreqs));
        BrowserPeer& b = _browsers.emplace_back(o);
        if (!b.start()) {
            _browserFailure = "the browser could not be started\n" + b.diagnostics();
            return nullptr;
        }
        if (!QTest::qWaitFor([&] { return b.isJoined() || !b.isRunning(); }, connectMs()) ||
            !b.isJoined()) {
            _browserFailure = "the browser's page did not join the room\n" + b.diagnostics();
            return nullptr;
        }
        return &b;
    }

    struct Pair {
        VoiceUser& us;
        VoiceUser& them;
        BrowserPeer* browser; // null when it did not start
    };
    // We (440 Hz) offer to a browser (660 Hz) that only answers.
    Pair pairWithAnsweringBrowser(bool ptime20 = false, bool dtx = false) {
        VoiceUser& us = user(QStringLiteral("anna"));
        VoiceUser& them = user(QStringLiteral("boris"));
        makeRoom();
        BrowserPeer* b = browser(them, 660, BrowserPeer::Options::Mode::AnswerOnly, ptime20, dtx);
        if (b)
            us.join(_room, 440);
        return {us, them, b};
    }

    // Once our offer is answered (so that the next offer is no collision), the browser
    // offers a new connection; what went wrong, empty when our side took it.
    QByteArray browserReplacesOurConnection(Pair& p) {
        const auto ourOfferAnswered = [&] {
            PeerConnection* pc = p.us.voice->peer(p.them.id);
            return pc && pc->hasRemoteDescription();
        };
        if (!QTest::qWaitFor(ourOfferAnswered, connectMs()))
            return "our offer got no answer\n" + p.browser->diagnostics();
        PeerConnection* ours = p.us.voice->peer(p.them.id);
        p.browser->offerTo(p.us.id);
        if (!QTest::qWaitFor([&] { return answered(*p.browser, p.us.id); }, connectMs()))
            return "the browser's offer got no answer\n" + p.browser->diagnostics();
        if (p.us.voice->peer(p.them.id) == ours)
            return "our side kept the connection it offered";
        return {};
    }

    QList<VoiceUser*> sortedById() {
        QList<VoiceUser*> all;
        for (VoiceUser& u : _users)
            all << &u;
        std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->id < b->id; });
        return all;
    }

    // Every listener that does not hear a speaker yet, with what it measures when `describe`.
    QByteArray missingDirections(const QList<VoiceUser*>& ours, const QMap<QString, int>& freq,
                                 bool describe = true) {
        QByteArray missing;
        for (const VoiceUser* listener : ours) {
            for (const VoiceUser& speaker : _users) {
                if (speaker.id != listener->id && listener->levelFrom(speaker.id) <= kHeard)
                    missing += describe ? why(*listener, speaker.id) + "\n" : "?";
            }
        }
        for (BrowserPeer& listener : _browsers) {
            for (const VoiceUser& speaker : _users) {
                const int f = freq.value(speaker.id);
                if (speaker.id != listener.uid() && listener.toneFrom(speaker.id, f) <= kHeard)
                    missing += describe ? why(listener, speaker.id, f) + "\n" : "?";
            }
        }
        return missing;
    }

    // Waits until `us` and `b` hear each other; what is missing, empty when nothing.
    static QByteArray notHeard(const VoiceUser& us, int ourFreq, BrowserPeer& b) {
        (void)QTest::qWaitFor(
            [&] { return b.toneFrom(us.id, ourFreq) > kHeard && us.levelFrom(b.uid()) > kHeard; },
            connectMs());
        QByteArray missing;
        if (us.levelFrom(b.uid()) <= kHeard)
            missing += why(us, b.uid()) + "\n";
        if (b.toneFrom(us.id, ourFreq) <= kHeard)
            missing += why(b, us.id, ourFreq);
        return missing;
    }

    // The browser's own offer to `peer` has its answer (reports of the connection it
    // replaced no longer count).
    static bool answered(BrowserPeer& b, const QString& peer) {
        const auto r = b.report(peer);
        return r && r->localType == QLatin1String("offer") &&
               r->signaling == QLatin1String("stable");
    }

    // What a failing case shows: the browser's levels, the SDP we sent and its notes.
    static QByteArray why(BrowserPeer& b, const QString& peer, int freq) {
        const auto r = b.report(peer);
        QByteArray text = "browser " + b.uid().toUtf8() + " hears " + peer.toUtf8() + " at " +
                          QByteArray::number(b.toneFrom(peer, freq)) + " dBFS (" +
                          QByteArray::number(freq) + " Hz)";
        if (r) {
            text += ", ice " + r->ice.toUtf8() + " (" + r->pair.toUtf8() + "), packets in " +
                    QByteArray::number(r->packetsReceived) + " out " +
                    QByteArray::number(r->packetsSent) + "\nremote SDP:\n" + r->remoteSdp.toUtf8();
        } else {
            text += ", no connection to it";
        }
        return text + "\n" + b.diagnostics().right(4000);
    }
    static QByteArray why(const VoiceUser& u, const QString& peer) {
        return "we (" + u.id.toUtf8() + ") hear " + peer.toUtf8() + " at " +
               QByteArray::number(u.levelFrom(peer)) +
               " dBFS; our peers: " + ids(u.voice->peerIds()).toUtf8();
    }

private Q_SLOTS:
    void initTestCase() {
        setupApplication();
        if (BrowserProcess::executable().isEmpty()) {
            if (BrowserProcess::required())
                QFAIL("no chromium (VESK_CHROMIUM or chromium on PATH): scripts/deps installs it");
            QSKIP("no chromium (VESK_CHROMIUM or chromium on PATH); scripts/deps installs it");
        }
        if (!BrowserProcess::onlyLoopback()) {
            if (BrowserProcess::required())
                QFAIL("addresses besides loopback: run through scripts/private-net (ctest does)");
            QSKIP("addresses besides loopback: run through scripts/private-net (ctest does)");
        }
    }

    void init() {
        _server = std::make_unique<ServerProcess>();
        QVERIFY2(_server->start(), _server->log().constData());
    }

    void cleanup() {
        _browsers.clear();
        _users.clear();
        _server.reset();
    }

    void weOfferTheBrowserAnswers() {
        auto [us, them, b] = pairWithAnsweringBrowser();
        QVERIFY2(b, _browserFailure.constData());
        const QByteArray missing = notHeard(us, 440, *b);
        QVERIFY2(missing.isEmpty(), missing.constData());
        // The browser sends from its loopback socket; a peer-reflexive remote address it
        // keeps to itself (empty), any other must be loopback too.
        const QString pair = b->report(us.id)->pair;
        static const QRegularExpression loopback(
            QStringLiteral("^host 127\\.0\\.0\\.1:\\d+ -> (host|prflx) (127\\.0\\.0\\.1)?:\\d+$"));
        QVERIFY2(loopback.match(pair).hasMatch(), qPrintable(pair));
    }

    // Our side learns of this connection only from the browser's offer: the browser
    // replaces the connection we offered with one of its own.
    void theBrowserOffers() {
        auto pair = pairWithAnsweringBrowser();
        QVERIFY2(pair.browser, _browserFailure.constData());
        const QByteArray replaced = browserReplacesOurConnection(pair);
        QVERIFY2(replaced.isEmpty(), replaced.constData());
        const QByteArray missing = notHeard(pair.us, 440, *pair.browser);
        QVERIFY2(missing.isEmpty(), missing.constData());
    }

    // Both sides offer at once (the service lists the pair to both); the side with the
    // greater id gives way, as our service does.
    void glareThroughTheService_data() {
        QTest::addColumn<bool>("browserPolite");
        QTest::newRow("browser polite") << true;
        QTest::newRow("browser impolite") << false;
    }

    void glareThroughTheService() {
        QFETCH(bool, browserPolite);
        VoiceUser& first = user(QStringLiteral("anna"));
        VoiceUser& second = user(QStringLiteral("boris"));
        makeRoom();
        const bool firstGreater = first.id > second.id;
        VoiceUser& them = firstGreater == browserPolite ? first : second;
        VoiceUser& us = &them == &first ? second : first;
        us.join(_room, 440);
        BrowserPeer* b = browser(them, 660, BrowserPeer::Options::Mode::Offer);
        QVERIFY2(b, _browserFailure.constData());
        const QByteArray missing = notHeard(us, 440, *b);
        QVERIFY2(missing.isEmpty(), missing.constData());
        // Both offered: the browser gave way, or it ignored ours.
        const QString expected = browserPolite ? QStringLiteral("rolled back own offer")
                                               : QStringLiteral("ignored colliding offer");
        QVERIFY2(b->notes().join('\n').contains(expected), b->diagnostics().constData());
        QCOMPARE(us.voice->peerIds(), QStringList({them.id}));
    }

    // Everyone offers on every list; each hears each other one. The lone one of its kind
    // has the middle id, so that of its two glares with the other kind it wins one and
    // gives way in the other.
    void threePeersMixed_data() {
        QTest::addColumn<int>("ours");
        QTest::addColumn<int>("browsers");
        QTest::newRow("two of ours, one browser") << 2 << 1;
        QTest::newRow("one of ours, two browsers") << 1 << 2;
    }

    void threePeersMixed() {
        QFETCH(int, ours);
        QFETCH(int, browsers);
        for (const char* name : {"anna", "boris", "clara"})
            user(QString::fromLatin1(name));
        makeRoom();
        const QList<VoiceUser*> byId = sortedById();
        QList<VoiceUser*> ourUsers = {byId[0], byId[2]};
        QList<VoiceUser*> browserUsers = {byId[1]};
        if (ours == 1)
            std::swap(ourUsers, browserUsers);
        QCOMPARE(ourUsers.size(), ours);
        QCOMPARE(browserUsers.size(), browsers);
        QMap<QString, int> freq;
        for (int i = 0; i < 3; ++i)
            freq[byId[i]->id] = kFreqs[i];
        for (VoiceUser* u : ourUsers)
            u->join(_room, freq[u->id]);
        for (VoiceUser* u : browserUsers)
            QVERIFY2(browser(*u, freq[u->id], BrowserPeer::Options::Mode::Offer),
                     _browserFailure.constData());

        // Every direction is waited for and checked, so a failure names them all.
        (void)QTest::qWaitFor([&] { return missingDirections(ourUsers, freq, false).isEmpty(); },
                              connectMs());
        const QByteArray missing = missingDirections(ourUsers, freq);
        QVERIFY2(missing.isEmpty(), missing.constData());
        for (VoiceUser* u : ourUsers)
            QCOMPARE(u->voice->peerIds().size(), 2);
    }

    // Our side has the smallest id: both browsers give way to our offers, so this case
    // shows the dropping alone.
    void aBrowserClosingItsTabIsDropped() {
        for (const char* name : {"anna", "boris", "clara"})
            user(QString::fromLatin1(name));
        makeRoom();
        const QList<VoiceUser*> byId = sortedById();
        VoiceUser& us = *byId[0];
        VoiceUser& stays = *byId[1];
        VoiceUser& goes = *byId[2];
        us.join(_room, 440);
        BrowserPeer* b = browser(stays, 660, BrowserPeer::Options::Mode::Offer);
        BrowserPeer* c = browser(goes, 880, BrowserPeer::Options::Mode::Offer);
        QVERIFY2(b && c, _browserFailure.constData());
        const QByteArray before = notHeard(us, 440, *c) + notHeard(us, 440, *b);
        QVERIFY2(before.isEmpty(), before.constData());

        c->closeTab();
        QTRY_VERIFY2_WITH_TIMEOUT(us.voice->peerIds() == QStringList({stays.id}),
                                  qPrintable(ids(us.voice->peerIds())), connectMs());
        QTRY_VERIFY_WITH_TIMEOUT(!b->peerIds().contains(goes.id), connectMs());
        const QByteArray missing = notHeard(us, 440, *b);
        QVERIFY2(missing.isEmpty(), missing.constData());
        QCOMPARE(us.voice->participantIds().value(), QStringList({us.id, stays.id}));
    }

    // The browser's offer asks for 20 ms frames with in-band FEC on payload type 111: what
    // we send it must come 50 packets a second.
    void aBrowserAskingForTwentyMsFrames() {
        auto [us, them, b] = pairWithAnsweringBrowser(true);
        QVERIFY2(b, _browserFailure.constData());
        auto pair = Pair{us, them, b};
        const QByteArray replaced = browserReplacesOurConnection(pair);
        QVERIFY2(replaced.isEmpty(), replaced.constData());
        QVERIFY(b->report(us.id)->localSdp.contains(QLatin1String("a=ptime:20")));
        QVERIFY(b->report(us.id)->localSdp.contains(QLatin1String("useinbandfec=1")));
        const QByteArray missing = notHeard(us, 440, *b);
        QVERIFY2(missing.isEmpty(), missing.constData());
        // A 20 ms frame per packet; 10 ms frames come twice as often.
        QTRY_VERIFY2_WITH_TIMEOUT(std::abs(b->packetRateFrom(us.id) - 50.0) < 8.0,
                                  qPrintable(QStringLiteral("%1 packets/s from us; our answer:\n%2")
                                                 .arg(b->packetRateFrom(us.id))
                                                 .arg(b->report(us.id)->remoteSdp)),
                                  5000);
    }

    // Opus as each side asks for it. Our offer asks the browser for DTX; our answer to the
    // browser's offer keeps the FEC it offered (so it sends us recovery data), and what we
    // send follows the browser's terms: with DTX asked for, a microphone that is off sends
    // next to nothing, else a packet per frame of silence.
    void opusParametersBothWays_data() {
        QTest::addColumn<bool>("browserAsksForDtx");
        QTest::newRow("the browser asks for DTX") << true;
        QTest::newRow("the browser does not") << false;
    }
    void opusParametersBothWays() {
        QFETCH(bool, browserAsksForDtx);
        auto [us, them, b] = pairWithAnsweringBrowser(false, browserAsksForDtx);
        QVERIFY2(b, _browserFailure.constData());
        QTRY_VERIFY_WITH_TIMEOUT(b->report(us.id) && !b->report(us.id)->remoteSdp.isEmpty(),
                                 connectMs());
        const QString ourOffer = b->report(us.id)->remoteSdp;
        static const QRegularExpression fmtp(QStringLiteral("a=fmtp:96 [^\r\n]*"));
        const QString offered = fmtp.match(ourOffer).captured(0);
        QVERIFY2(offered.contains(QLatin1String("usedtx=1")), qPrintable(ourOffer));

        auto pair = Pair{us, them, b};
        const QByteArray replaced = browserReplacesOurConnection(pair);
        QVERIFY2(replaced.isEmpty(), replaced.constData());
        const QString ourAnswer = b->report(us.id)->remoteSdp;
        QVERIFY2(QRegularExpression(QStringLiteral("a=fmtp:111 [^\r\n]*useinbandfec=1"))
                     .match(ourAnswer)
                     .hasMatch(),
                 qPrintable(ourAnswer));
        QCOMPARE(b->report(us.id)->localSdp.contains(QLatin1String("usedtx=1")), browserAsksForDtx);
        const QByteArray missing = notHeard(us, 440, *b);
        QVERIFY2(missing.isEmpty(), missing.constData());

        us.voice->toggleMic();
        QTRY_VERIFY_WITH_TIMEOUT(b->toneFrom(us.id, 440) < kHeard, 5000);
        const auto silentRate = [&] { return b->packetRateFrom(us.id); };
        if (browserAsksForDtx) {
            QTRY_VERIFY2_WITH_TIMEOUT(silentRate() < 15.0,
                                      qPrintable(QStringLiteral("%1 packets/s").arg(silentRate())),
                                      5000);
        } else {
            // The rate is taken over the last two seconds: all of them silent.
            QTest::qWait(2200);
            QVERIFY2(silentRate() > 40.0,
                     qPrintable(QStringLiteral("%1 packets/s").arg(silentRate())));
        }
        us.voice->toggleMic();
        QTRY_VERIFY_WITH_TIMEOUT(b->toneFrom(us.id, 440) > kHeard && silentRate() > 40.0, 5000);
    }
};

QTEST_MAIN(TestVoiceBrowserE2e)
#include "tst_voice_browser_e2e.moc"
