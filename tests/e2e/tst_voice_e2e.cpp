#include "app/app_scope.h"
#include "app/app_setup.h"
#include "app/navigator.h"
#include "platform/audio_devices.h"
#include "platform/rtc/gst_rtc_engine.h"
#include "screens/settings_screen.h"
#include "screens/voice/participant_entry.h"
#include "screens/voice/voice_control.h"
#include "screens/voice/volume_menu.h"
#include "screens/voice_channel_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "services/sound_choices.h"
#include "services/update_state.h"
#include "services/voice_service.h"
#include "support/client_fixture.h"
#include "support/memory_token_store.h"
#include "support/pulse_sound.h"
#include "support/rtc_module_dir.h"
#include "support/server_process.h"
#include "support/ui_find.h"
#include "theme/app_theme.h"
#include "widgets/volume_slider.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>

namespace {

constexpr double kHeard = -30.0;  // a tone at half scale arrives near -10 dBFS
constexpr double kSilent = -60.0; // a muted microphone
constexpr int kConnectMs = 20000;

// One signed-in user with the voice page open, whose microphone and speaker are null
// sinks of the test's sound server.
struct VoiceClient : ServiceLink, ClientObjects {
    QTemporaryDir dir;
    SoundChoices sound{dir.filePath(QStringLiteral("sound.ini"))};
    QPointer<VoiceChannelScreen> screen;
    QString id;

    VoiceClient(const QString& origin, const QString& name, const QString& mic,
                const QString& speaker)
        : ServiceLink(origin), ClientObjects(api) {
        scope.sound = &sound;
        sound.setInputDeviceId(mic);
        sound.setOutputDeviceId(speaker);
        id = QCoro::waitFor(auth.registerUser(name + "@example.com", name, "secret-pass-1", name))
                 .id;
        nav.resize(420, 640);
        nav.replaceAll(new QWidget);
        nav.show();
    }

    void open(const QString& channelId) {
        screen = new VoiceChannelScreen(scope, channelId, QStringLiteral("Клуб"), [this] {
            GstRtcEngine::Options options;
            options.localAddresses = {QStringLiteral("127.0.0.1")}; // ICE stays on loopback
            options.measureLevels = true;
            // Steady tones: the voice processing takes them for noise and fades them
            // (what it does is measured on its own, with voice-like sound).
            options.voiceProcessing = false;
            VoiceService::Options service;
            service.rtcConfig = RtcConfig{}; // no STUN server: nothing leaves the machine
            return std::make_unique<VoiceService>(api, std::make_unique<GstRtcEngine>(options),
                                                  &sound, service);
        });
        nav.push(screen);
    }

    VoiceService& vs() const { return screen->voiceService(); }
    // How loud `other` arrives here.
    double levelFrom(const QString& other) const {
        PeerConnection* pc = screen ? vs().peer(other) : nullptr;
        return pc ? pc->receivedLevelDb() : -std::numeric_limits<double>::infinity();
    }
    // What this client's speaker plays, all peers mixed.
    double playedDb() const {
        auto* engine = screen ? dynamic_cast<GstRtcEngine*>(&vs().engine()) : nullptr;
        return engine ? engine->outputLevelDb() : -std::numeric_limits<double>::infinity();
    }
    ParticipantEntry* entryOf(const QString& user) const {
        for (ParticipantEntry* e : screen->findChildren<ParticipantEntry*>()) {
            if (e->userId() == user)
                return e;
        }
        return nullptr;
    }
    // Opens `user`'s volume menu from the keyboard, on their entry.
    VolumeMenu* volumeMenuOf(const QString& user) {
        // The entries are made again as the room changes: a key that lands while they
        // are replaced is pressed once more, on the new entry.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ParticipantEntry* e = entryOf(user);
            if (!e)
                return nullptr;
            // The context-menu key on the focused entry: unlike a right click it lands
            // wherever the window is and however busy the machine (the right click itself
            // is tested on the page alone).
            e->setFocus(Qt::TabFocusReason);
            QTest::keyClick(e, Qt::Key_Menu);
            if (QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 1000))
                return qobject_cast<VolumeMenu*>(QApplication::activePopupWidget());
        }
        return nullptr;
    }
    void click(const QString& control) {
        QWidget* w = ui::find<QWidget>(screen, control);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    // Opens the drop-down named `combo` of the page on top, scrolled into view as a user
    // scrolls, and clicks the device whose label contains `label`; false when it is not
    // listed or not taken.
    bool pickDevice(const QString& combo, const QString& label) {
        auto* box = ui::find<QComboBox>(nav.top(), combo);
        if (!box ||
            !QTest::qWaitFor([&] { return box->findText(label, Qt::MatchContains) >= 0; }, 5000))
            return false;
        if (auto* scroll = nav.top()->findChild<QScrollArea*>(QStringLiteral("settingsScroll")))
            scroll->ensureWidgetVisible(box);
        [&] { ui::clickInLoop(box); }();
        QAbstractItemView* list = box->view();
        if (!QTest::qWaitFor([&] { return list->isVisible(); }, 2000))
            return false;
        const QModelIndex row = list->model()->index(box->findText(label, Qt::MatchContains), 0);
        // A list longer than the drop-down shows is scrolled to the row first, as a user does
        // (other runs on the same sound server add devices of their own).
        list->scrollTo(row);
        [&] { ui::clickInLoop(list->viewport(), list->visualRect(row).center()); }();
        return QTest::qWaitFor([&] { return !list->isVisible(); }, 2000) &&
               box->currentText().contains(label);
    }
};

// Listens at a sink's monitor: what a speaker plays there.
struct Ear {
    GstRtcEngine engine{[] {
        GstRtcEngine::Options options;
        options.sinkDescription = QStringLiteral("fakesink sync=true");
        options.measureLevels = true;
        options.voiceProcessing = false;
        return options;
    }()};
    std::unique_ptr<LocalStream> mic;
    explicit Ear(const QString& sink) {
        engine.applySound({sink + QStringLiteral(".monitor"), {}});
        mic = QCoro::waitFor(engine.getUserMedia());
    }
    double heardDb() const { return engine.capturedLevelDb(); }
};

} // namespace

class TestVoiceE2e : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ServerProcess> _server;
    std::unique_ptr<PulseSound> _pulse;

private Q_SLOTS:
    void initTestCase() {
        setupApplication();
        rtc_module_dir::useBuilt(); // device listing goes through the module
        if (!PulseSound::available())
            QSKIP("no sound server (scripts/test starts one)");
        _pulse = std::make_unique<PulseSound>();
        for (const char* sink : {"mic_a", "mic_b", "mic_c", "out_a", "out_b", "out_c"})
            QVERIFY(_pulse->addSink(sink));
        _pulse->playTone("mic_a", 440);
        _pulse->playTone("mic_b", 660);
        _pulse->playTone("mic_c", 880);
    }

    void init() {
        _server = std::make_unique<ServerProcess>();
        QVERIFY2(_server->start(), _server->log().constData());
    }

    void cleanupTestCase() {
        if (_pulse)
            _pulse->stopTones();
    }

    void devicesAreListedWithStableIds() {
        const QList<AudioDevice> devices = AudioDevices::list();
        auto has = [&](const QString& id, const QString& kind) {
            return std::any_of(devices.begin(), devices.end(), [&](const AudioDevice& d) {
                return d.deviceId == id && d.kind == kind && !d.label.isEmpty();
            });
        };
        QVERIFY(has("mic_a.monitor", "audioinput"));
        QVERIFY(has("out_b", "audiooutput"));
    }

    void twoClientsHearEachOtherUntilOneHangsUp() {
        VoiceClient a(_server->origin(), "anna", "mic_a.monitor", "out_a");
        VoiceClient b(_server->origin(), "boris", "mic_b.monitor", "out_b");
        const QString group = QCoro::waitFor(a.db.createGroup("Клуб", {a.id, b.id}));
        const QString room = group + "_voice";
        a.open(room);
        b.open(room);

        QTRY_VERIFY_WITH_TIMEOUT(b.levelFrom(a.id) > kHeard, kConnectMs);
        QTRY_VERIFY_WITH_TIMEOUT(a.levelFrom(b.id) > kHeard, kConnectMs);
        QCOMPARE(a.vs().peerIds(), QStringList({b.id}));
        QCOMPARE(b.vs().peerIds(), QStringList({a.id}));
        QVERIFY(ui::label(b.screen, "2 участников"));

        // Muting A silences A at B, and only A.
        a.click("Микрофон");
        QTRY_VERIFY_WITH_TIMEOUT(b.levelFrom(a.id) < kSilent, 5000);
        QVERIFY(a.levelFrom(b.id) > kHeard);
        a.click("Микрофон");
        QTRY_VERIFY_WITH_TIMEOUT(b.levelFrom(a.id) > kHeard, 5000);

        // A hangs up: B drops its connection to A and sees one participant.
        a.click("Выйти");
        QTRY_VERIFY(!a.screen);
        QTRY_VERIFY_WITH_TIMEOUT(b.vs().peerIds().isEmpty(), 5000);
        QTRY_VERIFY(ui::label(b.screen, "1 участников"));
        QCOMPARE(b.vs().participantIds().value(), QStringList({b.id}));
    }

    // Both ends real: the ring follows who sends sound, and the volume chosen in the menu
    // is what the speaker plays.
    void speakingRingAndVolumeAsHeard() {
        VoiceClient a(_server->origin(), "alla", "mic_a.monitor", "out_a");
        VoiceClient b(_server->origin(), "bella", "mic_b.monitor", "out_b");
        const QString group = QCoro::waitFor(a.db.createGroup("Клуб", {a.id, b.id}));
        a.open(group + "_voice");
        b.open(group + "_voice");
        QTRY_VERIFY_WITH_TIMEOUT(b.levelFrom(a.id) > kHeard, kConnectMs);

        QTRY_VERIFY(b.entryOf(a.id) && b.entryOf(a.id)->isSpeaking());
        QCOMPARE(b.entryOf(a.id)->accessibleDescription(), QStringLiteral("говорит"));
        QTRY_VERIFY(b.entryOf(b.id)->isSpeaking()); // "Вы": B's own tone
        a.click("Микрофон");
        QTRY_VERIFY_WITH_TIMEOUT(!b.entryOf(a.id)->isSpeaking(), 5000);
        QTRY_VERIFY(!a.entryOf(a.id)->isSpeaking());
        a.click("Микрофон");
        QTRY_VERIFY_WITH_TIMEOUT(b.entryOf(a.id)->isSpeaking(), 5000);

        // Only A plays at B: B's output is A's voice at the chosen volume.
        QTRY_VERIFY_WITH_TIMEOUT(b.playedDb() > kHeard, 5000);
        QTest::qWait(300);
        const double full = b.playedDb();
        VolumeMenu* menu = b.volumeMenuOf(a.id);
        QVERIFY(menu);
        QTest::keyClick(menu->slider(), Qt::Key_Home);
        QTRY_VERIFY_WITH_TIMEOUT(b.playedDb() < kSilent, 3000);
        QVERIFY(b.entryOf(a.id)->isSpeaking()); // still speaking, only not heard
        QVERIFY(b.entryOf(a.id)->isMuted());
        for (int step = 0; step < 10; ++step) // 50 %: 10 steps of 5 %
            QTest::keyClick(menu->slider(), Qt::Key_Right);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(b.playedDb() - (full - 6.0)) < 1.5, 3000);
        QTest::keyClick(menu->slider(), Qt::Key_End); // 200 %
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(b.playedDb() - (full + 6.0)) < 1.5, 3000);
        QVERIFY(!b.entryOf(a.id)->isMuted());
        QTest::keyClick(menu->slider(), Qt::Key_Escape);
        // Kept for A's id in B's preferences, and only there.
        QCOMPARE(b.sound.peerVolume(a.id), 2.0);
        QCOMPARE(a.sound.peerVolume(b.id), 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(a.playedDb() > kHeard, 3000); // A still hears B, at full volume
    }

    // Mid-call, the user picks another microphone and speaker in the settings, with the
    // mouse from the drop-downs' lists: the call moves to them on the same connections,
    // and the other side goes on hearing. Then the chosen microphone is unplugged: the
    // voice page says the default one stands in, until the device is back. (A joins
    // last: of the watches over the devices in one process, the one started last hears
    // of their changes, and here three engines share the process.)
    void devicesChosenInTheSettingsDuringACall() {
        PulseSound devices;
        QVERIFY(devices.addSink("mic_new", "NewMic"));
        QVERIFY(devices.addSink("out_new", "NewSpeaker"));
        VoiceClient a(_server->origin(), "anna", "mic_a.monitor", "out_a");
        VoiceClient b(_server->origin(), "boris", "mic_b.monitor", "out_b");
        const QString group = QCoro::waitFor(a.db.createGroup("Клуб", {a.id, b.id}));
        Ear ear("out_new");
        b.open(group + "_voice");
        QTRY_VERIFY_WITH_TIMEOUT(b.vs().hasLocalStream(), kConnectMs);
        a.open(group + "_voice");
        QTRY_VERIFY_WITH_TIMEOUT(b.levelFrom(a.id) > kHeard && a.levelFrom(b.id) > kHeard,
                                 kConnectMs);
        PeerConnection* atB = b.vs().peer(a.id);
        QTest::qWait(300);
        QVERIFY(ear.heardDb() < kSilent);

        a.nav.push(new SettingsScreen(a.scope));
        // The new microphone is silent until something plays into it.
        QVERIFY(a.pickDevice(QStringLiteral("Микрофон"), QStringLiteral("NewMic")));
        QCOMPARE(a.sound.inputDeviceId(), QStringLiteral("mic_new.monitor"));
        QTRY_VERIFY_WITH_TIMEOUT(b.levelFrom(a.id) < kSilent, 3000);
        devices.playTone("mic_new", 550);
        QTRY_VERIFY_WITH_TIMEOUT(b.levelFrom(a.id) > kHeard, 3000);
        QVERIFY(a.pickDevice(QStringLiteral("Динамик"), QStringLiteral("NewSpeaker")));
        QTRY_VERIFY_WITH_TIMEOUT(ear.heardDb() > kHeard, 3000);
        QVERIFY(a.levelFrom(b.id) > kHeard);
        QCOMPARE(b.vs().peer(a.id), atB); // nothing was negotiated again

        // Unplugged while the settings are open; the voice page says so when back on it.
        const QString line =
            QStringLiteral("Выбранный микрофон недоступен. Используется микрофон по умолчанию.");
        QVERIFY(devices.removeSink("mic_new"));
        a.nav.pop();
        QTRY_VERIFY_WITH_TIMEOUT(ui::label(a.screen, line), 3000);
        QVERIFY(!ui::label(b.screen, line));
        QVERIFY(a.levelFrom(b.id) > kHeard);
        QCOMPARE(b.vs().peer(a.id), atB);
        QVERIFY(devices.addSink("mic_new", "NewMic"));
        QTRY_VERIFY_WITH_TIMEOUT(!ui::label(a.screen, line), 5000);
        devices.playTone("mic_new", 550);
        QTRY_VERIFY_WITH_TIMEOUT(b.levelFrom(a.id) > kHeard, 3000);
    }

    void aThirdClientJoinsARunningPair() {
        VoiceClient a(_server->origin(), "anna", "mic_a.monitor", "out_a");
        VoiceClient b(_server->origin(), "boris", "mic_b.monitor", "out_b");
        VoiceClient c(_server->origin(), "clara", "mic_c.monitor", "out_c");
        const QString group = QCoro::waitFor(a.db.createGroup("Клуб", {a.id, b.id, c.id}));
        const QString room = group + "_voice";
        a.open(room);
        b.open(room);
        QTRY_VERIFY_WITH_TIMEOUT(b.levelFrom(a.id) > kHeard && a.levelFrom(b.id) > kHeard,
                                 kConnectMs);

        c.open(room);
        QTRY_VERIFY_WITH_TIMEOUT(c.levelFrom(a.id) > kHeard && c.levelFrom(b.id) > kHeard,
                                 kConnectMs);
        QTRY_VERIFY_WITH_TIMEOUT(a.levelFrom(c.id) > kHeard && b.levelFrom(c.id) > kHeard,
                                 kConnectMs);
        // The pair kept its own connection.
        QVERIFY(a.levelFrom(b.id) > kHeard && b.levelFrom(a.id) > kHeard);
        for (const VoiceClient* v : {&a, &b, &c})
            QCOMPARE(v->vs().peerIds().size(), 2);
        QVERIFY(ui::label(c.screen, "3 участников"));
    }
};

QTEST_MAIN(TestVoiceE2e)
#include "tst_voice_e2e.moc"
