/*
 * Drives the voice channel page in a real window and checks what a person would see, hear and
 * reach by keyboard, with a fake server and a fake audio engine on the other side. A test builds a
 * Client, sets any options, then calls open(), which pushes the page and hands it a factory for
 * its VoiceService. From there server frames go in through push(), audio events and levels through
 * the fake engine or peer, and input through clicks and keys. Results are read back from labels,
 * entries, painted pixels and the frames the socket received. Much of this arrives through the
 * event loop, so checks on it poll instead of comparing at once.
 */
#include "app/app_scope.h"
#include "app/app_setup.h"
#include "app/navigator.h"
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
#include "support/fake_rtc_engine.h"
#include "support/fake_service.h"
#include "support/memory_token_store.h"
#include "support/ui_find.h"
#include "theme/app_theme.h"
#include "widgets/volume_slider.h"

#include <QAccessible>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

namespace {

Json parse(const QByteArray& frame) {
    return Json::parse(frame.toStdString());
}

// Builds the server's room list in the order given, which the page's entries are expected to
// follow. {"u1", "u2"} becomes a "participants" frame whose users are [{"uid":"u1"},{"uid":"u2"}].
// Starting from Json::array() keeps "users" an empty array, not null, when there are no ids.
QByteArray participants(const QStringList& ids) {
    Json users = Json::array();
    for (const QString& id : ids)
        users.push_back(Json{{"uid", id.toStdString()}});
    return QByteArray::fromStdString(Json{{"type", "participants"}, {"users", users}}.dump());
}

// Compares channel by channel and ignores alpha. With the default tolerance a red of 100 matches
// 124 but not 125, and one channel out of range is enough to fail.
bool near(const QColor& a, const QColor& b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether `widget` paints any pixel close to `color`.
bool paints(QWidget* widget, const QColor& color) {
    // grab() renders the widget with its children into a pixmap, so this looks at real painting
    // and not at a color property. One matching pixel is enough. The widget must not be null, so
    // look a label up successfully before passing it here.
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (near(image.pixelColor(x, y), color, 12))
                return true;
        }
    }
    return false;
}

// The home page underneath, and the voice page pushed on top, against a FakeService.
struct Client : ClientFixture {
    QWidget* home = new QWidget;
    // Turns null by itself when the page is destroyed, which is how the tests see that leaving
    // really removed it.
    QPointer<VoiceChannelScreen> screen;
    // Borrowed: the VoiceService owns the engine. It is null until the page's factory has run and
    // must not be used after the page is gone.
    FakeRtcEngine* engine = nullptr;
    // The factory in open() reads this, `options` and `sound` when it builds the service, so set
    // them before calling open().
    QString captureError;
    VoiceService::Options options;
    // Not owned. A test that sets it declares the SoundChoices before the Client, so that it is
    // destroyed after it.
    SoundChoices* sound = nullptr;

    // An empty `me` makes the server answer 401, which leaves the client without a user; otherwise
    // the given JSON is the signed-in user, u1 by default.
    explicit Client(const QByteArray& me = R"({"user":{"id":"u1","name":"vera"}})") {
        fake.onJson("GET", "/api/users/me", me.isEmpty() ? 401 : 200, me.isEmpty() ? "{}" : me);
        // Runs the event loop until the sign-in check has finished, so the user is already settled
        // when a page is opened.
        QCoro::waitFor(auth.init());
        nav.resize(480, 720);
        nav.replaceAll(home);
        nav.show();
    }

    VoiceChannelScreen* open(const QString& name = QStringLiteral("клуб")) {
        screen = new VoiceChannelScreen(scope, QStringLiteral("g1_voice"), name, [this] {
            auto e = std::make_unique<FakeRtcEngine>();
            e->captureError = captureError;
            // The raw pointer has to be taken before the move below, which leaves `e` empty.
            engine = e.get();
            return std::make_unique<VoiceService>(api, std::move(e), sound, options);
        });
        nav.push(screen);
        // Focus, visible regions and events sent through the window need it on screen. A timeout
        // gives null, which fails the caller's QVERIFY.
        if (!QTest::qWaitForWindowExposed(&nav))
            return nullptr;
        return screen;
    }
    // True once the page has connected and sent its first frame. The count is tested first because
    // socket(0) may be read only when a socket exists.
    bool joined() {
        return QTest::qWaitFor(
            [this] { return fake.socketCount() == 1 && !fake.socket(0).textFrames.isEmpty(); });
    }
    // Goes to the first connection, so after a reconnect it does not reach the newer socket.
    void push(const QByteArray& frame) { fake.sendText(0, frame); }
    // A snapshot of the frames of one type received on the first connection, in order. Call it
    // again to see later ones, as QTRY_COMPARE does. A frame without a "type" counts as "" and
    // matches no named type.
    QList<Json> sent(const std::string& type) const {
        QList<Json> out;
        for (const QByteArray& f : fake.socket(0).textFrames) {
            if (parse(f).value("type", "") == type)
                out.append(parse(f));
        }
        return out;
    }

    VoiceControl* control(const QString& name) const {
        return ui::find<VoiceControl>(screen, name);
    }
    QStringList entries() const {
        QStringList out;
        for (ParticipantEntry* e : screen->findChildren<ParticipantEntry*>()) {
            // isVisibleTo asks whether the entry is hidden within the page, whatever the state of
            // the window itself.
            if (e->isVisibleTo(screen))
                out << e->caption();
        }
        return out;
    }
    // Every entry shows whole: none is cut off or scrolled away.
    bool entriesShowWhole() const {
        // visibleRegion is what remains after clipping by the ancestors, so an entry half outside
        // a scroll area gives a smaller rectangle, and a hidden one an empty rectangle. With no
        // entries the answer is true, so check the number of entries as well.
        for (ParticipantEntry* e : screen->findChildren<ParticipantEntry*>()) {
            if (e->visibleRegion().boundingRect() != e->rect())
                return false;
        }
        return true;
    }
    // Counts hidden entries too, unlike entries(). Past the end it gives null.
    ParticipantEntry* entry(int index) const {
        const auto all = screen->findChildren<ParticipantEntry*>();
        return index < all.size() ? all[index] : nullptr;
    }
    // The connection to `peer` once the service has recorded it.
    FakePeerConnection* peer(const QString& id) const {
        // The cast passes null through, so a test can poll this until the connection exists. The
        // page must still be open.
        return qobject_cast<FakePeerConnection*>(screen->voiceService().peer(id));
    }
    // u1 (the user) and u2 in the room, with a connection to u2.
    bool inRoomWithU2() {
        if (!open() || !joined())
            return false;
        push(participants({"u1", "u2"}));
        // The connection and the entries are separate results of the same frame, so both are
        // awaited. Afterwards entry(0) is the user and entry(1) is u2.
        return QTest::qWaitFor([this] { return peer("u2") && entries().size() == 2; });
    }
    bool waiting() const { return ui::label(screen, QStringLiteral("Ожидание участников...")); }
    void click(QWidget* w) const { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
};

// Expected colors come from the dark palette whatever theme is active, since the page is to stay
// dark.
const Palette kDark = Palette::dark();
// The level of complete silence: the decibel value of a zero amplitude.
constexpr double kNothing = -std::numeric_limits<double>::infinity();

// What a screen reader reads as the entry's description.
QString describedAs(QWidget* w) {
    // A widget without an accessible interface reads as an empty string, the same as one without a
    // description.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Description) : QString();
}

// Null when no popup is open or the open one is of another type. Ask again after closing a menu
// instead of keeping the pointer.
VolumeMenu* openMenu() {
    return qobject_cast<VolumeMenu*>(QApplication::activePopupWidget());
}

// Paint events that reach a widget or its children.
struct PaintCounter : QObject {
    int paints = 0;
    explicit PaintCounter(QWidget* w) {
        w->installEventFilter(this);
        // Filters go on the children that exist now; a widget added later is not counted.
        for (QWidget* child : w->findChildren<QWidget*>())
            child->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        // Lets the event through, so the widgets still paint as usual while being counted.
        return false;
    }
};

} // namespace

// Each test builds its own Client, so no server, user or page state passes from one test to the
// next.
class TestVoiceChannelScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setupApplication(); }

    void opensWaitingAndJoinsAsTheUser() {
        Client c;
        QVERIFY(c.open());
        QVERIFY(ui::label(c.screen, QStringLiteral("0 участников")));
        QVERIFY(c.waiting());
        QVERIFY(ui::label(c.screen, QStringLiteral("клуб")));
        QVERIFY(c.joined());
        QCOMPARE(c.fake.socket(0).path, QStringLiteral("/ws/voice/g1_voice"));
        QCOMPARE(parse(c.fake.socket(0).textFrames.first()).value("uid", ""), "u1");
        // The leading FF is the alpha byte, so this is an opaque color.
        QVERIFY(paints(ui::label(c.screen, QStringLiteral("0 участников")),
                       QColor::fromRgba(0xFF22C55E)));
    }

    void followsTheParticipantList() {
        Client c;
        QVERIFY(c.open());
        QVERIFY(c.joined());
        c.push(participants({"u1", "u2"}));
        QTRY_VERIFY(ui::label(c.screen, QStringLiteral("2 участников")));
        // The user's own id is shown as "Вы" and the other as "Участник". The count label is
        // awaited first and serves as the sign that the frame has been handled.
        QCOMPARE(c.entries(), QStringList({"Вы", "Участник"}));
        QVERIFY(!c.waiting());
        // The user moves from first to last here, so "Вы" has to follow the id and not the
        // position.
        c.push(participants({"u3", "u2", "u1"}));
        QTRY_VERIFY(ui::label(c.screen, QStringLiteral("3 участников")));
        QCOMPARE(c.entries(), QStringList({"Участник", "Участник", "Вы"}));
        c.push(participants({}));
        QTRY_VERIFY(ui::label(c.screen, QStringLiteral("0 участников")));
        QVERIFY(c.waiting());
        QVERIFY(c.entries().isEmpty());
    }

    void micControlFlipsAndAnnounces() {
        Client c;
        QVERIFY(c.open());
        QVERIFY(c.joined());
        VoiceControl* mic = c.control(QStringLiteral("Микрофон"));
        QVERIFY(mic);
        QCOMPARE(mic->diameter(), 48);
        QCOMPARE(mic->caption(), QStringLiteral("Вкл"));
        QCOMPARE(mic->color(), kDark.textColor);
        c.click(mic);
        QCOMPARE(mic->caption(), QStringLiteral("Выкл"));
        QCOMPARE(mic->color(), kDark.errorRed);
        QVERIFY(paints(mic, kDark.errorRed));
        // The track itself is switched off, not just the button's look.
        QVERIFY(!c.engine->stream->track.isEnabled);
        // The keyboard works the same way.
        mic->setFocus();
        QTest::keyClick(mic, Qt::Key_Space);
        QCOMPARE(mic->caption(), QStringLiteral("Вкл"));
        QCOMPARE(mic->color(), kDark.textColor);
        // Two switches, off by mouse and on by key, make two frames. They travel over the socket,
        // hence the polling.
        QTRY_COMPARE(c.sent("mute").size(), 2);
        QCOMPARE(c.sent("mute")[0].value("muted", false), true);

        // The room stays laid out across the switches.
        c.push(participants({"u1", "u2", "u3"}));
        QTRY_VERIFY(ui::label(c.screen, QStringLiteral("3 участников")));
        QTRY_VERIFY(c.entriesShowWhole());
        c.click(mic);
        c.click(c.control(QStringLiteral("Динамик")));
        QTRY_VERIFY(c.entriesShowWhole());
        QCOMPARE(c.entries().size(), 3);
    }

    void speakerControlFlipsOnlyTheSpeaker() {
        Client c;
        QVERIFY(c.open());
        QVERIFY(c.joined());
        VoiceControl* speaker = c.control(QStringLiteral("Динамик"));
        QCOMPARE(speaker->iconName(), QStringLiteral("volume_up"));
        QCOMPARE(speaker->caption(), QStringLiteral("Дин."));
        c.click(speaker);
        QCOMPARE(speaker->iconName(), QStringLiteral("volume_off"));
        QCOMPARE(speaker->color(), kDark.mutedText);
        QCOMPARE(speaker->caption(), QStringLiteral("Тиш."));
        // The microphone check further down shows that the two switches are independent.
        QVERIFY(!c.engine->sound.speakerOn);
        QCOMPARE(c.control(QStringLiteral("Микрофон"))->caption(), QStringLiteral("Вкл"));
        QCOMPARE(c.control(QStringLiteral("Выйти"))->diameter(), 56);
        QCOMPARE(c.control(QStringLiteral("Выйти"))->color(), kDark.errorRed);
    }

    void everyWayOutLeavesOnce_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("hang-up") << "Выйти";
        QTest::newRow("back arrow") << "Назад";
        // An empty name stands for leaving without a button: the navigator drops the page itself.
        QTest::newRow("all pages replaced") << "";
    }
    void everyWayOutLeavesOnce() {
        QFETCH(QString, way);
        Client c;
        QVERIFY(c.open());
        QVERIFY(c.joined());
        c.push(participants({"u1", "u2"}));
        QTRY_VERIFY(ui::label(c.screen, QStringLiteral("2 участников")));
        if (way.isEmpty())
            c.nav.replaceAll(new QWidget);
        else
            c.click(ui::button(c.screen, way));
        QTRY_VERIFY(!c.screen); // the page is gone
        QTRY_VERIFY(!c.fake.socket(0).open);
        // Exactly one: the button's handler and the page's destruction must not both announce the
        // departure. The count is read after the socket has closed, when no further frame can
        // follow on it.
        QCOMPARE(c.sent("leave").size(), 1);
        QCOMPARE(c.sent("leave").first().value("uid", ""), "u1");
        // After replaceAll the home page is no longer in the navigator, so there is nothing to
        // return to.
        if (!way.isEmpty())
            QCOMPARE(c.nav.top(), c.home);
    }

    void withoutAUserJoinsAsAnon() {
        Client c(QByteArray{});
        QVERIFY(c.open());
        QVERIFY(c.joined());
        QCOMPARE(parse(c.fake.socket(0).textFrames.first()).value("uid", ""), "anon");
        // An id equal to the fallback "anon" is not taken for the user, so both entries read
        // "Участник" and neither is "Вы".
        c.push(participants({"anon", "u2"}));
        QTRY_COMPARE(c.entries(), QStringList({"Участник", "Участник"}));
    }

    void failedCaptureKeepsWaitingAndControlsStillWork() {
        Client c;
        c.captureError = QStringLiteral("no microphone");
        // Has to be registered before the page opens and logs the warning. The test also fails if
        // the message never comes.
        QTest::ignoreMessage(QtWarningMsg, "initAudio: no microphone");
        QVERIFY(c.open());
        // Without a microphone the page does not connect at all, so there is no room to leave
        // later either.
        QCOMPARE(c.fake.socketCount(), 0);
        QVERIFY(c.waiting());
        VoiceControl* mic = c.control(QStringLiteral("Микрофон"));
        c.click(mic);
        QCOMPARE(mic->caption(), QStringLiteral("Выкл"));
        c.click(c.control(QStringLiteral("Выйти")));
        QTRY_VERIFY(!c.screen);
        QCOMPARE(c.fake.socketCount(), 0);
    }

    void statusLinesFollowTheConnectionAndTheMicrophone() {
        const QString offline = QStringLiteral("Нет соединения. Переподключение…");
        const QString silent =
            QStringLiteral("Микрофон не передаёт звук. Проверьте устройство в настройках.");
        Client c;
        // Set before open(), where the factory passes the options to the service.
        c.options.retry = {20, 80};
        QVERIFY(c.open());
        QVERIFY(c.joined());
        c.push(participants({"u1", "u2"}));
        QTRY_VERIFY(ui::label(c.screen, QStringLiteral("2 участников")));
        QVERIFY(!ui::label(c.screen, offline) && !ui::label(c.screen, silent));

        // Down, refused a few times, then back: the line shows for the whole gap.
        c.fake.setRefusingSockets(true);
        c.fake.closeSocket(0, 1001);
        QTRY_VERIFY(ui::label(c.screen, offline));
        // Two refusals show that the line outlasts failed attempts and is not just a flash at the
        // moment of closing.
        QTRY_VERIFY(c.fake.refusedSockets() >= 2);
        QVERIFY(ui::label(c.screen, offline));
        c.fake.setRefusingSockets(false);
        QTRY_VERIFY(!ui::label(c.screen, offline));
        // Refused attempts do not count as sockets: the first connection plus the one that got
        // through make 2.
        QTRY_COMPARE(c.fake.socketCount(), 2);

        // A microphone that goes quiet says so, and the line goes once it delivers again.
        c.engine->emitCapture(false);
        QTRY_VERIFY(ui::label(c.screen, silent));
        QVERIFY(paints(ui::label(c.screen, silent), kDark.errorRed));
        c.engine->emitCapture(true);
        QTRY_VERIFY(!ui::label(c.screen, silent));
    }

    void missingDevicesAreNamedOnThePage_data() {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("speaker");
        QTest::addColumn<QString>("line");
        QTest::newRow("microphone") << true << false
                                    << "Выбранный микрофон недоступен. Используется микрофон по "
                                       "умолчанию.";
        QTest::newRow("speaker") << false << true
                                 << "Выбранный динамик недоступен. Используется динамик по "
                                    "умолчанию.";
        QTest::newRow("both") << true << true
                              << "Выбранные микрофон и динамик недоступны. Используются "
                                 "устройства по умолчанию.";
    }
    void missingDevicesAreNamedOnThePage() {
        // The line comes with the engine's news and goes when the devices are back, under
        // the page's other lines; the participants stay as they were.
        QFETCH(bool, microphone);
        QFETCH(bool, speaker);
        QFETCH(QString, line);
        Client c;
        QVERIFY(c.open());
        QVERIFY(c.joined());
        c.push(participants({"u1", "u2"}));
        QTRY_VERIFY(ui::label(c.screen, QStringLiteral("2 участников")));
        // Checked before the event, so that the line found later is known to come from it.
        QVERIFY(!ui::label(c.screen, line));
        c.engine->emitFallback({microphone, speaker});
        QTRY_VERIFY(ui::label(c.screen, line));
        QVERIFY(ui::label(c.screen, line)->isVisible());
        QVERIFY(ui::label(c.screen, QStringLiteral("2 участников")));
        c.engine->emitFallback({});
        QTRY_VERIFY(!ui::label(c.screen, line));
    }

    void staysDarkInTheLightTheme() {
        Client c;
        // Toggled before the page is built, so the page is created under the light theme.
        c.theme.toggle();
        QVERIFY(!c.theme.isDark());
        QVERIFY(c.open());
        // Samples one pixel, halfway across and 100 down, and prints its color if the comparison
        // fails.
        const QColor background = ui::pixel(c.screen, QPoint(c.screen->width() / 2, 100));
        QVERIFY2(near(background, kDark.pageBackground, 4), qPrintable(background.name()));
    }

    // The ring is seen both on screen and by a screen reader; "Вы" follows what the
    // microphone sends, the others what arrives from them.
    void speakingRingFollowsTheLevel_data() {
        // The index is the entry's place after inRoomWithU2(): 0 is the user, 1 is u2.
        QTest::addColumn<int>("index");
        QTest::newRow("participant") << 1;
        QTest::newRow("the user") << 0;
    }
    void speakingRingFollowsTheLevel() {
        QFETCH(int, index);
        Client c;
        QVERIFY(c.inRoomWithU2());
        // The two entries take their level from different places: the user's from what the engine
        // sends, u2's from what its connection receives.
        auto setLevel = [&](double db) {
            if (index == 0)
                c.engine->sentLevel = db;
            else
                c.peer("u2")->level = db;
        };
        ParticipantEntry* e = c.entry(index);
        QVERIFY(!paints(e, kDark.successGreen));
        QCOMPARE(describedAs(e), QString());

        setLevel(-20);
        QTRY_VERIFY(e->isSpeaking());
        QCOMPARE(describedAs(e), QStringLiteral("говорит"));
        QVERIFY(paints(e, kDark.successGreen));
        // 1 - index is the other entry, 1 for 0 and 0 for 1. One person's level must not light the
        // other's ring.
        QVERIFY(!c.entry(1 - index)->isSpeaking());

        setLevel(kNothing);
        QTRY_VERIFY(!e->isSpeaking());
        QCOMPARE(describedAs(e), QString());
        QVERIFY(!paints(e, kDark.successGreen));
    }

    void ownRingGoesWithTheMicrophone() {
        Client c;
        QVERIFY(c.inRoomWithU2());
        // The level stays at -20 after the click, so the ring can go out only because of the
        // switch, not because of silence.
        c.engine->sentLevel = -20;
        QTRY_VERIFY(c.entry(0)->isSpeaking());
        c.click(c.control(QStringLiteral("Микрофон")));
        QTRY_VERIFY(!c.entry(0)->isSpeaking());
    }

    void steadyRoomPaintsNothing() {
        Client c;
        QVERIFY(c.inRoomWithU2());
        c.peer("u2")->level = -20;
        QTRY_VERIFY(c.entry(1)->isSpeaking());
        // Lets the repaints caused by the ring's appearance finish before counting starts.
        QTest::qWait(100);
        PaintCounter counter(c.screen);
        // Ten readings of the same levels: no repaint.
        QTest::qWait(500);
        QCOMPARE(counter.paints, 0);
        // A real change must be counted, which proves that the zero above did not come from a
        // counter that sees nothing.
        c.peer("u2")->level = kNothing;
        QTRY_VERIFY(!c.entry(1)->isSpeaking());
        QTRY_VERIFY(counter.paints > 0);
    }

    void volumeMenuOpensTheUsersWays_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("right click") << "mouse";
        QTest::newRow("menu key") << "menu";
        QTest::newRow("shift+f10") << "shift+f10";
    }
    void volumeMenuOpensTheUsersWays() {
        QFETCH(QString, way);
        Client c;
        QVERIFY(c.inRoomWithU2());
        ParticipantEntry* e = c.entry(1);
        QCOMPARE(e->accessibleName(), QStringLiteral("Участник"));
        // Through the window, as the window system delivers them: the toolkit itself turns
        // the right button and the menu key into the context-menu request.
        QWindow* window = e->window()->windowHandle();
        if (way == "mouse") {
            // A click on the window takes window coordinates, so the entry's center is mapped
            // first.
            QTest::mouseClick(window, Qt::RightButton, {},
                              e->mapTo(e->window(), e->rect().center()));
        } else {
            // Tab from the controls reaches the entry.
            c.control(QStringLiteral("Динамик"))->setFocus();
            // The limit of ten makes a broken tab order fail at the comparison below instead of
            // looping forever.
            for (int i = 0; i < 10 && QApplication::focusWidget() != e; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), e);
            if (way == "menu")
                QTest::keyClick(window, Qt::Key_Menu);
            else
                QTest::keyClick(window, Qt::Key_F10, Qt::ShiftModifier);
        }
        QTRY_VERIFY(openMenu());
        VolumeMenu* menu = openMenu();
        QCOMPARE(menu->slider()->accessibleName(), QStringLiteral("Громкость"));
        QTRY_COMPARE(QApplication::focusWidget(), menu->slider());
        QVERIFY(ui::label(menu, QStringLiteral("100 %")));
        QTest::keyClick(menu->slider(), Qt::Key_Escape);
        QTRY_VERIFY(!openMenu());
    }

    void ownEntryHasNoVolumeMenu() {
        Client c;
        QVERIFY(c.inRoomWithU2());
        ParticipantEntry* own = c.entry(0);
        QTest::mouseClick(own->window()->windowHandle(), Qt::RightButton, {},
                          own->mapTo(own->window(), own->rect().center()));
        // Opening a menu may take a moment, so its absence means something only after a wait.
        QTest::qWait(50);
        QVERIFY(!openMenu());
        // Tab cannot land on the user's own entry, so the keyboard does not lead to a menu there
        // either.
        QCOMPARE(own->focusPolicy(), Qt::NoFocus);
    }

    void volumeKeysApplyAtOnce_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("shown");
        // Each row starts from 100 %: an arrow moves 5 points, so left gives 0.95, and page down
        // moves 10. End and home go to the limits, 2.0 and 0.0.
        QTest::newRow("left") << int(Qt::Key_Left) << 0.95 << "95 %";
        QTest::newRow("right") << int(Qt::Key_Right) << 1.05 << "105 %";
        QTest::newRow("page down") << int(Qt::Key_PageDown) << 0.9 << "90 %";
        QTest::newRow("end") << int(Qt::Key_End) << 2.0 << "200 %";
        QTest::newRow("home") << int(Qt::Key_Home) << 0.0 << "0 %";
    }
    void volumeKeysApplyAtOnce() {
        QFETCH(int, key);
        QFETCH(double, volume);
        QFETCH(QString, shown);
        Client c;
        QVERIFY(c.inRoomWithU2());
        ParticipantEntry* e = c.entry(1);
        e->setFocus();
        QTest::keyClick(e, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(openMenu());
        QTest::keyClick(openMenu()->slider(), Qt::Key(key));
        // Read while the menu is still open: the volume applies with the key press, not on
        // closing.
        QCOMPARE(c.peer("u2")->volume, volume);
        QVERIFY(ui::label(openMenu(), shown));
        // The muted mark, in errorRed, at 0 % only.
        QCOMPARE(e->isMuted(), volume == 0.0);
        QCOMPARE(paints(e, kDark.errorRed), volume == 0.0);
        QTest::keyClick(openMenu()->slider(), Qt::Key_Return);
        QTRY_VERIFY(!openMenu());
        // Closing gives the focus back to the entry it was opened from, so keyboard users keep
        // their place.
        QTRY_COMPARE(QApplication::focusWidget(), e);
    }

    void volumeIsKeptPerUserInThePreferences() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("vesk-chat.conf"));
        {
            // The inner scope ends the first visit completely: the client goes first, then the
            // choices. What is read afterwards can only come from the file.
            SoundChoices sound(file);
            Client c;
            c.sound = &sound;
            QVERIFY(c.inRoomWithU2());
            c.entry(1)->setFocus();
            QTest::keyClick(c.entry(1), Qt::Key_F10, Qt::ShiftModifier);
            QTRY_VERIFY(openMenu());
            QTest::keyClick(openMenu()->slider(), Qt::Key_Home);
            QCOMPARE(c.peer("u2")->volume, 0.0);
            QTest::keyClick(openMenu()->slider(), Qt::Key_Escape);
        }
        SoundChoices again(file);
        QCOMPARE(again.peerVolume(QStringLiteral("u2")), 0.0);
        // A user whose volume was never changed gets the full 1.0.
        QCOMPARE(again.peerVolume(QStringLiteral("u3")), 1.0);
        // The next visit starts u2 at 0 %, shown and applied.
        Client c;
        c.sound = &again;
        QVERIFY(c.inRoomWithU2());
        QVERIFY(c.entry(1)->isMuted());
        QCOMPARE(c.peer("u2")->volume, 0.0);
    }

    // Push to talk: the microphone sends only while the key is held, and a tail after.
    void pushToTalkOpensWhileTheKeyIsHeld() {
        QTemporaryDir dir;
        SoundChoices sound(dir.filePath(QStringLiteral("vesk-chat.conf")));
        sound.setPushToTalk(true);
        sound.setPushToTalkKey(Qt::Key_F9);
        Client c;
        c.sound = &sound;
        QVERIFY(c.inRoomWithU2());
        // A reference into the engine's stream, so it shows the current state at each check and is
        // valid only while the page lives.
        const FakeTrack& track = c.engine->stream->track;
        // Joining with push to talk on starts silent, before any key has been touched.
        QVERIFY(!track.isEnabled);
        QWindow* window = c.screen->window()->windowHandle();
        QTest::keyPress(window, Qt::Key_F9);
        QVERIFY(track.isEnabled);
        QTest::keyPress(window, Qt::Key_F9); // pressed again while held: nothing changes
        QTest::keyRelease(window, Qt::Key_F9);
        QVERIFY(track.isEnabled); // the tail
        QTRY_VERIFY(!track.isEnabled);
        // Another key does nothing; nothing was said to the room.
        QTest::keyClick(window, Qt::Key_F8);
        QVERIFY(!track.isEnabled);
        // Holding and releasing the key opens and closes the track locally; only the microphone
        // button sends "mute".
        QVERIFY(c.sent("mute").isEmpty());
        // The microphone switched off stays off while the key is held.
        c.click(c.control(QStringLiteral("Микрофон")));
        QTest::keyPress(window, Qt::Key_F9);
        QVERIFY(!track.isEnabled);
        QTest::keyRelease(window, Qt::Key_F9);
        // Push to talk switched off in the settings: the microphone, switched on, sends
        // without the key.
        sound.setPushToTalk(false);
        c.click(c.control(QStringLiteral("Микрофон")));
        QVERIFY(track.isEnabled);
    }

    void pushToTalkIsOffByDefault() {
        QTemporaryDir dir;
        SoundChoices sound(dir.filePath(QStringLiteral("vesk-chat.conf")));
        Client c;
        c.sound = &sound;
        QVERIFY(c.inRoomWithU2());
        const FakeTrack& track = c.engine->stream->track;
        QVERIFY(track.isEnabled);
        QWindow* window = c.screen->window()->windowHandle();
        QTest::keyPress(window, Qt::Key_F8);
        QTest::keyRelease(window, Qt::Key_F8);
        // Long enough for a delayed switch-off after the release to show; an immediate check would
        // miss it.
        QTest::qWait(300);
        QVERIFY(track.isEnabled);
    }

    // Pictures of the page for a person to look at: set VESK_SHOT_DIR to take them.
    void screenshots() {
        const QString dir = qEnvironmentVariable("VESK_SHOT_DIR");
        // Skipped in ordinary runs. The directory must already exist, because saving into a
        // missing one fails and so does the test.
        if (dir.isEmpty())
            QSKIP("VESK_SHOT_DIR not set");
        Client c;
        c.nav.resize(900, 700);
        QVERIFY(c.open());
        QVERIFY(c.joined());
        // Gives layout and painting time to settle before the picture is taken.
        QTest::qWait(200);
        QVERIFY(c.nav.grab().save(dir + "/voice_waiting.png"));
        c.push(participants({"u1", "u2", "u3"}));
        QTRY_VERIFY(ui::label(c.screen, QStringLiteral("3 участников")));
        QTest::qWait(200);
        QVERIFY(c.nav.grab().save(dir + "/voice_three.png"));
        c.click(c.control(QStringLiteral("Микрофон")));
        c.click(c.control(QStringLiteral("Динамик")));
        QTest::qWait(200);
        QVERIFY(c.nav.grab().save(dir + "/voice_mic_speaker_off.png"));
    }
};

// Supplies main() with an application object. The .moc include below is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestVoiceChannelScreen)
#include "tst_voice_channel_screen.moc"
