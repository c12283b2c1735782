// The voice engine as the program gets it: a module loaded from beside the program when
// the user first clicks a voice channel, not at start. A module that is missing, broken
// or of another build fails the visit the way a missing microphone does.
#include "app/app_setup.h"
#include "app/navigator.h"
#include "app/vesk_app.h"
#include "platform/rtc/rtc_module.h"
#include "screens/home/channel_list.h"
#include "screens/home/home_rail.h"
#include "screens/home/rail_button.h"
#include "screens/home_screen.h"
#include "screens/voice_channel_screen.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "services/update_state.h"
#include "support/client_fixture.h"
#include "support/finish_task.h"
#include "support/pulse_sound.h"
#include "support/rtc_module_dir.h"
#include "support/rtc_pair.h"
#include "support/server_process.h"
#include "support/tone_engine.h"
#include "support/ui_find.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList voiceLog;
QtMessageHandler previousHandler = nullptr;

void keepVoiceLines(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category && qstrcmp(context.category, "vesk.voice") == 0)
        voiceLog << text;
    previousHandler(type, context, text);
}

// Whether a library whose file name contains `name` is mapped into this process.
bool mapped(const QByteArray& name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

void click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// A new user's whole client against the built service, with one server of their own,
// on the home screen.
struct App : ServiceLink {
    AuthService auth{api};
    DatabaseService db{api};
    UpdateState updates;
    std::unique_ptr<VeskApp> root;
    QString id;

    App(const QString& origin, const QString& name) : ServiceLink(origin) {
        id = QCoro::waitFor(auth.registerUser(name + "@example.com", name, "secret-pass-1", name))
                 .id;
        QCoro::waitFor(db.createGroup(QStringLiteral("Клуб"), {id}));
        root = std::make_unique<VeskApp>(auth, &updates);
        root->resize(1000, 700);
        root->show();
    }

    HomeScreen* home() const { return qobject_cast<HomeScreen*>(root->navigator().pageAt(0)); }

    // The server's voice channel, clicked as the user does; the page it opens.
    VoiceChannelScreen* openVoice() const {
        if (!QTest::qWaitFor([this] { return home() && !home()->loading(); }, 5000) ||
            home()->rail()->groupButtons().isEmpty())
            return nullptr;
        click(home()->rail()->groupButtons().first());
        click(home()->channelList()->voiceChannel());
        return qobject_cast<VoiceChannelScreen*>(root->navigator().top());
    }
};

// The module file name as the build makes it: the foreign module is built under the same name.
QString moduleFileName() {
    const QStringList names =
        QDir(QStringLiteral(VESK_FOREIGN_RTC_DIR)).entryList({QStringLiteral("*vesk_rtc*")});
    return names.value(0);
}

} // namespace

class TestVoiceModuleE2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        setupApplication();
        previousHandler = qInstallMessageHandler(keepVoiceLines);
        _server = std::make_unique<ServerProcess>();
        QVERIFY2(_server->start(), _server->log().constData());
        QVERIFY(!moduleFileName().isEmpty());
    }

    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    // Runs first: nothing of GStreamer may be loaded before the module is.
    void unusableModuleFailsTheVisitLikeAMissingMicrophone_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("absent") << QString() << moduleFileName() + QStringLiteral(" is missing");
        QTest::newRow("not a library")
            << QStringLiteral("garbage") << QStringLiteral("voice engine unavailable: ");
        QTest::newRow("another build")
            << QStringLiteral("foreign") << QStringLiteral("is of another build (0.0.1, interface");
    }

    void unusableModuleFailsTheVisitLikeAMissingMicrophone() {
        QFETCH(QString, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString module = dir.filePath(moduleFileName());
        if (content == QLatin1String("garbage")) {
            QFile file(module);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, '\x7f'));
        } else if (content == QLatin1String("foreign")) {
            QVERIFY(QFile::copy(
                QDir(QStringLiteral(VESK_FOREIGN_RTC_DIR)).filePath(moduleFileName()), module));
        }
        rtc_module_dir::use(dir.path());
        voiceLog.clear();

        static int visitor = 0;
        App app(_server->origin(), QStringLiteral("nomod%1").arg(++visitor));
        VoiceChannelScreen* page = app.openVoice();
        QVERIFY(page);
        QTRY_COMPARE(voiceLog.size(), 1);
        QVERIFY2(
            voiceLog.first().startsWith(QLatin1String("initAudio: voice engine unavailable: ")),
            qPrintable(voiceLog.first()));
        QVERIFY2(voiceLog.first().contains(reason), qPrintable(voiceLog.first()));
        QVERIFY(!rtc_module::loadError().isEmpty());
        // The page stays at its waiting state; nothing joined the room.
        QTest::qWait(300);
        QVERIFY(ui::label(page, QStringLiteral("0 участников")));
        QVERIFY(ui::label(page, QStringLiteral("Ожидание участников...")));
        QVERIFY(!mapped("libgstreamer-1.0"));
        // The rest of the client goes on: back to the home screen, the server still open.
        click(ui::button(page, QStringLiteral("Назад")));
        QTRY_COMPARE(app.root->navigator().top(), app.home());
        QCOMPARE(app.home()->area(), HomeScreen::Area::ChannelList);
    }

    void voiceChannelLoadsTheBuiltModule() {
        if (!PulseSound::available())
            QSKIP("no sound server (scripts/test starts one)");
        rtc_module_dir::useBuilt();
        voiceLog.clear();
        QVERIFY(!mapped("libgstreamer-1.0"));
        App anna(_server->origin(), QStringLiteral("modanna"));
        QVERIFY(!mapped("libgstreamer-1.0"));
        VoiceChannelScreen* page = anna.openVoice();
        QVERIFY(page);
        // The default microphone captured and the room joined: the service lists the user.
        QTRY_VERIFY_WITH_TIMEOUT(ui::label(page, QStringLiteral("1 участников")), 15000);
        QVERIFY2(voiceLog.isEmpty(), qPrintable(voiceLog.join('\n')));
        QVERIFY(rtc_module::loadError().isEmpty());
        QVERIFY(mapped("libgstreamer-1.0"));
        click(ui::button(page, QStringLiteral("Назад")));
        QTRY_COMPARE(anna.root->navigator().top(), anna.home());
    }

    // The module's engine and connections are the program's RtcEngine and PeerConnection:
    // one metaobject each, casts and signals across the boundary.
    void moduleObjectsAreTheProgramsClasses() {
        rtc_module_dir::useBuilt();
        std::unique_ptr<RtcEngine> a = rtc_module::createEngine(toneEngineOptions(440));
        std::unique_ptr<RtcEngine> b = rtc_module::createEngine(toneEngineOptions(660));
        QCOMPARE(a->metaObject()->className(), "GstRtcEngine");
        QCOMPARE(a->metaObject()->superClass(), &RtcEngine::staticMetaObject);
        QObject* plain = a.get();
        QCOMPARE(qobject_cast<RtcEngine*>(plain), a.get());
        QVERIFY(plain->inherits("RtcEngine"));

        auto micA = finish(a->getUserMedia());
        auto micB = finish(b->getUserMedia());
        auto pcA = finish(a->createPeerConnection(RtcConfig{}));
        auto pcB = finish(b->createPeerConnection(RtcConfig{}));
        QCOMPARE(pcA->metaObject()->superClass(), &PeerConnection::staticMetaObject);
        QObject* plainPc = pcA.get();
        QCOMPARE(qobject_cast<PeerConnection*>(plainPc), pcA.get());
        pcA->addTrack(*micA->tracks().first(), *micA);
        pcB->addTrack(*micB->tracks().first(), *micB);

        QSignalSpy candidates(pcA.get(), &PeerConnection::iceCandidate);
        QSignalSpy states(pcA.get(), &PeerConnection::iceConnectionStateChanged);
        QVERIFY(candidates.isValid() && states.isValid());
        RtcPair pair(*pcA, *pcB);
        finish(pair.negotiate());
        QTRY_VERIFY_WITH_TIMEOUT(pcA->iceConnectionState() == IceConnectionState::Connected ||
                                     pcA->iceConnectionState() == IceConnectionState::Completed,
                                 10000);
        QVERIFY(candidates.count() > 0);
        QVERIFY(!states.isEmpty());
        pcA->close();
        pcB->close();
    }

private:
    std::unique_ptr<ServerProcess> _server;
};

QTEST_MAIN(TestVoiceModuleE2e)
#include "tst_voice_module_e2e.moc"
