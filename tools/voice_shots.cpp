// Screenshots of the voice channel page: waiting, with three participants, with one of
// them speaking and another at 0 %, the volume menu open, with the microphone and the
// speaker switched off, with the chosen microphone gone, and with the connection down and the
// microphone silent. Against a FakeService and an engine that needs no sound devices. Run under
// Xvfb; writes PNGs into the given folder.
#include "app/app_setup.h"
#include "app/navigator.h"
#include "screens/voice/participant_entry.h"
#include "screens/voice_channel_screen.h"
#include "services/voice_service.h"
#include "shot_support.h"
#include "support/client_fixture.h"
#include "support/fake_rtc_engine.h"
#include "support/ui_find.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <limits>

namespace {

QByteArray participants(const QStringList& ids) {
    Json users = Json::array();
    for (const QString& id : ids)
        users.push_back(Json{{"uid", id.toStdString()}});
    return QByteArray::fromStdString(Json{{"type", "participants"}, {"users", users}}.dump());
}

struct Client : ClientFixture {
    FakeRtcEngine* engine = nullptr;
    VoiceChannelScreen* _screen = nullptr;
    VoiceChannelScreen* screen() const { return _screen; }

    Client() {
        fake.onJson("GET", "/api/users/me", 200, R"({"user":{"id":"u1","name":"vera"}})");
        QCoro::waitFor(auth.init());
        nav.resize(480, 720);
        nav.replaceAll(new QWidget);
        nav.show();
        (void)QTest::qWaitForWindowExposed(&nav);
        nav.push(_screen = new VoiceChannelScreen(
                     scope, QStringLiteral("g1_voice"), QStringLiteral("клуб"), [this] {
                         auto fakeEngine = std::make_unique<FakeRtcEngine>();
                         engine = fakeEngine.get();
                         return std::make_unique<VoiceService>(api, std::move(fakeEngine));
                     }));
        // Joined: the join frame has gone out.
        (void)QTest::qWaitFor(
            [this] { return fake.socketCount() == 1 && !fake.socket(0).textFrames.isEmpty(); },
            3000);
    }
    void click(const QString& control) {
        QWidget* w = ui::find<QWidget>(&nav, control);
        if (w)
            QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    void shot(const QString& dir, const QString& name) {
        shots::save(&nav, dir + '/' + name + ".png", 350);
    }
    // The window's area of the whole screen: the volume menu is a window of its own.
    void screenShot(const QString& dir, const QString& name) {
        QTest::qWait(350);
        nav.screen()
            ->grabWindow(0, nav.x(), nav.y(), nav.frameGeometry().width(),
                         nav.frameGeometry().height())
            .save(dir + '/' + name + ".png");
    }
    FakePeerConnection* peer(int index) const {
        return index < engine->created.size() ? engine->created[index].data() : nullptr;
    }
    ParticipantEntry* entry(int index) const {
        const auto all = nav.findChildren<ParticipantEntry*>();
        return index < all.size() ? all[index] : nullptr;
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setupApplication();
    const QString dir = shots::folder(argc, argv);
    Client c;
    // Before the first participant list.
    c.shot(dir, "voice_waiting");
    c.fake.sendText(0, participants({"u1", "u2", "u3"}));
    c.shot(dir, "voice_three");
    // u2 speaks; u3 is played at 0 %.
    (void)QTest::qWaitFor([&c] { return c.peer(1) != nullptr; }, 3000);
    if (FakePeerConnection* u2 = c.peer(0))
        u2->level = -20;
    c.engine->sentLevel = -80;
    c.screen()->voiceService().setPeerVolume(QStringLiteral("u3"), 0.0);
    (void)QTest::qWaitFor([&c] { return c.entry(1) && c.entry(1)->isSpeaking(); }, 3000);
    c.shot(dir, "voice_speaking");
    if (ParticipantEntry* u3 = c.entry(2)) {
        u3->setFocus();
        QTest::keyClick(u3, Qt::Key_Menu);
        c.screenShot(dir, "voice_volume_menu");
        if (QWidget* menu = QApplication::activePopupWidget())
            menu->close();
    }
    if (FakePeerConnection* u2 = c.peer(0))
        u2->level = -std::numeric_limits<double>::infinity();
    c.click(QStringLiteral("Микрофон"));
    c.click(QStringLiteral("Динамик"));
    c.shot(dir, "voice_mic_speaker_off");
    // The chosen microphone unplugged mid-call: the default one stands in.
    c.engine->emitFallback({true, false});
    c.shot(dir, "voice_device_fallback");
    c.engine->emitFallback({});
    // The connection down and being made again, and a microphone that gives no sound.
    c.fake.setRefusingSockets(true);
    c.fake.closeSocket(0, 1001);
    c.engine->emitCapture(false);
    c.shot(dir, "voice_reconnecting_mic_silent");
    return 0;
}
