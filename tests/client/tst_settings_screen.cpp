/*
 * Drives the settings page in a real window, with a fake server behind it and device lists the
 * tests choose, and checks both what the page shows and what it stores. Client builds the
 * signed-in window, opens the page and sends clicks and keys; the tests then read the widgets and
 * the SoundChoices they write to. Before each test init() points QSettings at a fresh directory,
 * which has to happen before a Client is built. The program can also run as a child of itself:
 * with an environment variable set, main() prints the stored choices instead of running tests.
 */
#include "app/app_setup.h"
#include "app/navigator.h"
#include "app/vesk_app.h"
#include "screens/login_screen.h"
#include "screens/settings/account_card.h"
#include "screens/settings/elided_label.h"
#include "screens/settings_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "services/sound_choices.h"
#include "services/voice_service.h"
#include "support/client_fixture.h"
#include "support/fake_rtc_engine.h"
#include "support/fake_service.h"
#include "support/finish_task.h"
#include "support/memory_token_store.h"
#include "support/pulse_sound.h"
#include "support/rtc_module_dir.h"
#include "support/ui_find.h"
#include "widgets/confirm_dialog.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace {

// The page shows "username" as the nickname and "name" as the login, so the two differ here to
// tell the rows apart.
const QByteArray kMe = R"({"user":{"id":"u1","name":"ivan","username":"Ваня","email":"v@x.ru"}})";
// These texts serve twice: as the labels seen on the page and as the names by which ui::find looks
// up the controls. A changed wording on the page has to be changed here too.
const QString kMic = QStringLiteral("Микрофон");
const QString kSpeaker = QStringLiteral("Динамик");
const QString kMicVolume = QStringLiteral("Громкость микрофона");
const QString kSpeakerVolume = QStringLiteral("Громкость динамика");

// Two microphones without labels, a camera and one labelled output.
QList<AudioDevice> someDevices() {
    // The camera stands between the microphones on purpose for the numbering: it must neither be
    // listed nor use up a number in the fallback names.
    return {{"mic-a", "audioinput", "", true},
            {"cam", "videoinput", "Камера", false},
            {"mic-b", "audioinput", "", false},
            {"out-c", "audiooutput", "Наушники", true}};
}

// A coroutine, so the exception is kept in the task and reaches whoever awaits it, not the caller
// that merely creates the task. The list is taken by value and so lives in the coroutine's own
// frame.
QCoro::Task<QList<AudioDevice>> listed(QList<AudioDevice> devices, bool fail) {
    if (fail)
        throw std::runtime_error("no sound server");
    co_return devices;
}

QStringList itemTexts(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// The device id sits in each item's default data role, next to the text the user sees. Order
// matches itemTexts().
QStringList itemIds(const QComboBox* combo) {
    QStringList ids;
    for (int i = 0; i < combo->count(); ++i)
        ids << combo->itemData(i).toString();
    return ids;
}

// A client with its window shown, signed in as `me` (or signed out), whose settings pages
// list `devices` (or fail to).
struct Client : ServiceFixture {
    // Declared before root, which is built on it, so the window is destroyed first and the service
    // after it.
    AuthService auth{api};
    std::unique_ptr<VeskApp> root;
    QList<AudioDevice> devices = someDevices();
    bool failListing = false;

    // Being signed in comes down to whether the fixture starts with a token. The answers are
    // registered before auth.init() runs, so that requests made from then on find them, and the
    // window is built only when the user's state is settled. It must be exposed before tests send
    // mouse events to it.
    explicit Client(const QByteArray& me = kMe, bool signedIn = true)
        : ServiceFixture(signedIn ? std::optional(QStringLiteral("tok")) : std::nullopt) {
        fake.onJson("GET", "/api/users/me", 200, me);
        for (const char* path : {"/api/users", "/api/groups", "/api/friends"})
            fake.onJson("GET", path, 200, "{}");
        fake.onJson("GET", "/api/friends/requests", 200, "{}");
        QCoro::waitFor(auth.init());
        root = std::make_unique<VeskApp>(auth);
        root->resize(900, 700);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }

    // Pushes a settings page over whatever is shown and waits for its device list.
    SettingsScreen* open() {
        // The lambda reads devices and failListing when the page asks for its list, so a test sets
        // them before calling open(). It holds a pointer to this Client, which therefore has to
        // outlive the page.
        auto* screen =
            new SettingsScreen(root->scope(), [this] { return listed(devices, failListing); });
        root->navigator().push(screen);
        // QTRY_VERIFY returns without a value when it fails, which does not compile in a function
        // returning a pointer; the lambda called on the spot gives it a void function to leave.
        [screen] { QTRY_VERIFY(screen->devicesLoaded()); }();
        return screen;
    }
    // Null while another kind of page is on top, so a test can wait for the settings page with
    // QTRY_VERIFY(c.screen()).
    SettingsScreen* screen() const {
        return qobject_cast<SettingsScreen*>(root->navigator().top());
    }
    SoundChoices& sound() const { return *root->scope().sound; }
    template <class T = QWidget> T* find(const QString& name) const {
        return ui::find<T>(root.get(), name);
    }
    // Scrolls `widget` into view, as the user does before clicking it.
    void reveal(QWidget* widget) const {
        // Pages without this scroll area, such as the home page, skip the scrolling. The pending
        // layout requests are then delivered at once, so that the positions computed for the click
        // are current.
        if (auto* scroll = root->findChild<QScrollArea*>(QStringLiteral("settingsScroll")))
            scroll->ensureWidgetVisible(widget);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // A missing widget fails the test here, before reveal() would use the pointer. The check
    // leaves only this method, so the caller's next lines still run.
    void click(QWidget* widget, QPoint at = {}) const {
        QVERIFY(widget);
        reveal(widget);
        ui::clickInLoop(widget, at);
    }
    // A hidden dialog counts as none. That lets tests wait for both its opening and its closing
    // with the same call.
    ConfirmDialog* dialog() const {
        ConfirmDialog* d = root->findChild<ConfirmDialog*>();
        return d && d->isVisible() ? d : nullptr;
    }
};

// Where the thumb's centre sits for `volume`, in the slider's coordinates.
QPoint thumbAt(QSlider* slider, double volume) {
    // Filled in by hand because QSlider's own initStyleOption() is protected. The position put in
    // does not matter for the result, as only the handle's width is used.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->minimum();
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                         QStyle::SC_SliderGroove, slider);
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                         QStyle::SC_SliderHandle, slider);
    // The thumb's centre moves over the groove less one handle width. With a groove of 200 at x 0
    // and a handle of 20, volume 0.5 gives 10 + 90 = 100. Volume 1.2 gives 10 + 216 = 226, which
    // the clamp pulls back to 199 in a slider 200 wide, so the click still lands on it.
    const int travel = groove.width() - handle.width();
    const int x = groove.x() + handle.width() / 2 + int(std::lround(volume * travel));
    return {std::clamp(x, 0, slider->width() - 1), slider->height() / 2};
}

// A second run of this program shows the stored choices of the preferences under
// XDG_CONFIG_HOME: it opens the settings page and prints what the sound card shows.
// What the accessibility bridge hands a screen reader for `w`.
QString readText(QWidget* w, QAccessible::Text t) {
    // The marker text keeps a widget without an accessible interface apart from one whose text is
    // empty.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(t) : QStringLiteral("<none>");
}

// Prints one line, "name|value|microphone steps|speaker steps", which choicesSurviveANewProcess()
// compares as a whole. The exit code is 0 after printing and 2 when the device list has not loaded
// within five seconds. It runs signed out, and the window is never shown.
int showStoredChoicesOfThisUser() {
    setupApplication();
    ServiceFixture signedOut(std::nullopt);
    AuthService auth(signedOut.api);
    QCoro::waitFor(auth.init());
    VeskApp root(auth);
    auto* screen = new SettingsScreen(root.scope(), [] { return listed(someDevices(), false); });
    root.navigator().push(screen);
    if (!QTest::qWaitFor([screen] { return screen->devicesLoaded(); }, 5000))
        return 2;
    auto* mic = ui::find<QComboBox>(&root, kMic, false);
    const auto* micVolume = ui::find<QSlider>(&root, kMicVolume, false);
    const auto* speakerVolume = ui::find<QSlider>(&root, kSpeakerVolume, false);
    std::cout << qPrintable(readText(mic, QAccessible::Name)) << '|'
              << qPrintable(readText(mic, QAccessible::Value)) << '|' << micVolume->value() << '|'
              << speakerVolume->value() << std::endl;
    return 0;
}

} // namespace

// Qt Test calls init() before each test function and again before each data row, so no test sees
// choices stored by another. A slot ending in _data supplies the rows for the slot of the same
// name.
class TestSettingsScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setupApplication(); }
    void init();
    void opensFromTheHomeRailInOrder();
    void themeSwitch();
    void accountRows_data();
    void accountRows();
    void accountFollowsTheUser();
    void longValuesAreCut();
    void devicesByKindWithFallbackNames();
    void withoutDevices_data();
    void withoutDevices();
    void slidersSnapToSteps_data();
    void slidersSnapToSteps();
    void sliderDragAndKeys();
    void sliderChangesTheCallAtOnce();
    void choicesSurviveANewScreen();
    void choicesSurviveANewProcess();
    void vanishedDeviceShowsTheHint();
    void dropDownsKeepTheirNames();
    void pushToTalkIsOffAndItsKeyChosenByPressing();
    void screenReaderReadsNameAndDevice();
    void signOutRefused_data();
    void signOutRefused();
    void signOutLeavesOneLoginPage();
    void devicesOfTheSoundServer();

private:
    // Holds the preferences of the running test. The next init() replaces it, which deletes the
    // old directory; until then several Clients, and a child process, can share what was stored.
    std::unique_ptr<QTemporaryDir> _prefs;
};

void TestSettingsScreen::init() {
    // Each test starts with no stored choices, in preferences of its own.
    _prefs = std::make_unique<QTemporaryDir>();
    // The path applies only to QSettings objects created afterwards, so it is set before the test
    // builds its first Client.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _prefs->path());
}

void TestSettingsScreen::opensFromTheHomeRailInOrder() {
    Client c;
    // Kept so that the last line can prove that going back returns to this very page and not to a
    // new one.
    QWidget* home = c.root->navigator().top();
    c.click(c.find<QAbstractButton>(QStringLiteral("Настройки")));
    QTRY_VERIFY(c.screen());
    QCOMPARE(c.root->navigator().depth(), 2);
    QVERIFY(ui::label(c.screen(), QStringLiteral("Настройки")));
    // Top to bottom: the sections, their contents, then the sign-out button.
    const QStringList order = {"ТЕМА", "Тёмная тема", "АККАУНТ",      "Никнейм", "ЗВУК",
                               kMic,   kMicVolume,    kSpeakerVolume, "Выйти"};
    int lastY = -1;
    // Section titles are found as labels, controls without such a label by name. Positions are
    // mapped into the page because the widgets have different parents, and each must lie strictly
    // below the one before; starting from -1 allows the first to sit at 0.
    for (const QString& text : order) {
        QWidget* w = ui::label(c.screen(), text);
        if (!w)
            w = ui::find(c.screen(), text);
        QVERIFY2(w, qPrintable(text));
        const int y = w->mapTo(c.screen(), QPoint()).y();
        QVERIFY2(y > lastY, qPrintable(text));
        lastY = y;
    }
    // Full width of the column: as wide as the cards.
    QWidget* signOut = c.find(QStringLiteral("Выйти"));
    QCOMPARE(signOut->width(), c.screen()->findChild<AccountCard*>()->width());
    c.click(c.find<QAbstractButton>(QStringLiteral("Назад")));
    QTRY_COMPARE(c.root->navigator().top(), home);
}

void TestSettingsScreen::themeSwitch() {
    Client c;
    SettingsScreen* screen = c.open();
    auto* toggle = c.find<QAbstractButton>(QStringLiteral("Тёмная тема"));
    QVERIFY(toggle);
    QVERIFY(c.root->theme().isDark());
    QVERIFY(toggle->isChecked());
    QVERIFY(ui::label(screen, QStringLiteral("Включено")));
    QWidget* card = toggle->parentWidget();
    // Samples near the left edge at mid height, where the card's background shows.
    QCOMPARE(ui::pixel(card, {4, card->height() / 2}), Palette::dark().panel);

    // Counts the switches made through the page: the click on the toggle, the space key and the
    // click on the card's text make the three expected below.
    QSignalSpy changes(&c.root->theme(), &AppTheme::changed);
    c.click(toggle);
    QCOMPARE(changes.size(), 1);
    QVERIFY(!c.root->theme().isDark());
    QVERIFY(!toggle->isChecked());
    QVERIFY(ui::label(screen, QStringLiteral("Выключено")));
    QVERIFY(!ui::label(screen, QStringLiteral("Включено")));
    // The cross-fade runs, and the page is drawn light once it has.
    QVERIFY(c.root->themeAnimation());
    // The animation pointer is non-null only while the fade runs. Waiting for it to clear matters
    // for the pixel check, since a colour taken halfway would match neither palette.
    QCOMPARE(c.root->themeAnimation()->duration(), VeskApp::kThemeAnimationMs);
    QTRY_VERIFY(!c.root->themeAnimation());
    QCOMPARE(ui::pixel(card, {4, card->height() / 2}), Palette::light().panel);
    QCOMPARE(c.root->navigator().top(), screen);

    // The keyboard, and a click on the card's text, switch it too.
    ui::keyInLoop(toggle, Qt::Key_Space);
    QVERIFY(c.root->theme().isDark());
    QVERIFY(toggle->isChecked());
    QVERIFY(ui::label(screen, QStringLiteral("Включено")));
    c.click(ui::label(screen, QStringLiteral("Тёмная тема")));
    QVERIFY(!c.root->theme().isDark());
    QCOMPARE(changes.size(), 3);
    // A change from elsewhere shows too.
    c.root->theme().toggle();
    QVERIFY(toggle->isChecked());
    QVERIFY(ui::label(screen, QStringLiteral("Включено")));
}

// Each entry in "rows" is "label=value", in the order shown on the page.
void TestSettingsScreen::accountRows_data() {
    QTest::addColumn<QByteArray>("me");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("nickname") << kMe << true
                              << QStringList{"Никнейм=Ваня", "Имя (логин)=ivan", "ID=u1",
                                             "Email=v@x.ru"};
    QTest::newRow("no nickname")
        << QByteArray(R"({"user":{"id":"u2","name":"petr","email":"p@x.ru"}})") << true
        << QStringList{"Никнейм=petr", "Имя (логин)=petr", "ID=u2", "Email=p@x.ru"};
    // A null nickname falls back to the login just as a missing one does, while an empty email
    // still keeps its row.
    QTest::newRow("null nickname")
        << QByteArray(R"({"user":{"id":"u3","name":"olga","username":null,"email":""}})") << true
        << QStringList{"Никнейм=olga", "Имя (логин)=olga", "ID=u3", "Email="};
    // With nobody signed in the email row is left out, and the other three stay with empty values.
    QTest::newRow("no current user")
        << kMe << false << QStringList{"Никнейм=", "Имя (логин)=", "ID="};
}

void TestSettingsScreen::accountRows() {
    QFETCH(QByteArray, me);
    QFETCH(bool, signedIn);
    QFETCH(QStringList, rows);
    Client c(me, signedIn);
    SettingsScreen* screen = c.open();
    QStringList shown;
    // isVisibleTo() asks whether a row is hidden within the page, so a hidden email row is left
    // out of the list.
    for (AccountRow* row : screen->findChildren<AccountRow*>()) {
        if (row->isVisibleTo(screen))
            shown << row->label() + "=" + row->value()->text();
    }
    QCOMPARE(shown, rows);
    // A thin line between each two rows, none above a missing email.
    int lines = 0;
    for (QFrame* line : screen->findChildren<QFrame*>(QStringLiteral("accountDivider")))
        lines += line->isVisibleTo(screen) ? 1 : 0;
    // Four rows need three lines and three rows two. A line left over from the hidden email row
    // would make the count too high.
    QCOMPARE(lines, rows.size() - 1);
    QCOMPARE(ui::label(screen, QStringLiteral("Email")) != nullptr, signedIn);
}

void TestSettingsScreen::accountFollowsTheUser() {
    Client c;
    SettingsScreen* screen = c.open();
    // The page is already open when the profile is saved, so its row has to change in place. The
    // answer to the save carries no user data, and the next request for the current user gets the
    // new nickname.
    c.fake.onJson("PUT", "/api/users/profile", 200, "{}");
    c.fake.onJson("GET", "/api/users/me", 200,
                  R"({"user":{"id":"u1","name":"ivan","username":"Иван","email":"v@x.ru"}})");
    ProfileChanges changes;
    changes.username = QStringLiteral("Иван");
    QCoro::waitFor(c.auth.saveProfile(changes));
    const auto rows = screen->findChildren<AccountRow*>();
    QCOMPARE(rows.first()->value()->text(), QStringLiteral("Иван"));
}

void TestSettingsScreen::longValuesAreCut() {
    const QString email = QStringLiteral("mikhail.konstantinopolsky@example.com");
    // The address is spliced between two raw strings to form the JSON. There is no nickname, which
    // does not matter for the email row.
    Client c(R"({"user":{"id":"u1","name":"ivan","email":")" + email.toUtf8() + R"("}})");
    c.root->resize(380, 700);
    SettingsScreen* screen = c.open();
    // Gives the layout time to settle at the narrow width before the shortened text is read.
    QTest::qWait(50);
    ElidedLabel* value = screen->findChildren<AccountRow*>().last()->value();
    QCOMPARE(value->text(), email); // what a screen reader reads stays whole
    // The shown text must end in the ellipsis character and be shorter than the address, while
    // text() stays complete. At 1200 pixels, further down, the whole address has to come back.
    QVERIFY(value->shownText().endsWith(QChar(0x2026)));
    QVERIFY(value->shownText().size() < email.size());
    // Inside the card.
    auto* card = screen->findChild<AccountCard*>();
    QVERIFY(card->rect().contains(QRect(value->mapTo(card, QPoint()), value->size())));
    c.root->resize(1200, 700);
    QTRY_COMPARE(value->shownText(), email);
}

void TestSettingsScreen::devicesByKindWithFallbackNames() {
    Client c;
    c.open();
    auto* mic = c.find<QComboBox>(kMic);
    auto* speaker = c.find<QComboBox>(kSpeaker);
    QVERIFY(mic && speaker);
    // The unlabelled microphones are numbered among themselves: mic-b is third in the device list,
    // after the camera, yet becomes number 2.
    QCOMPARE(itemTexts(mic), (QStringList{"Микрофон 1", "Микрофон 2"}));
    QCOMPARE(itemIds(mic), (QStringList{"mic-a", "mic-b"}));
    QCOMPARE(itemTexts(speaker), QStringList{"Наушники"});
    QCOMPARE(itemIds(speaker), QStringList{"out-c"});
    // Nothing chosen yet: the hint.
    QCOMPARE(mic->currentIndex(), -1);
    QCOMPARE(mic->placeholderText(), QStringLiteral("По умолчанию"));
    QCOMPARE(speaker->currentIndex(), -1);

    // The second microphone, picked from the open list with the mouse.
    c.click(mic);
    QTRY_VERIFY(mic->view()->isVisible());
    QAbstractItemView* list = mic->view();
    // visualRect() answers in the viewport's coordinates, so the click goes to the viewport and
    // not to the list itself. Row 1 is the second microphone.
    c.click(list->viewport(), list->visualRect(list->model()->index(1, 0)).center());
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(mic->currentText(), QStringLiteral("Микрофон 2"));
    QCOMPARE(c.sound().inputDeviceId(), QStringLiteral("mic-b"));
    // The speaker, with the keyboard.
    ui::keyInLoop(speaker, Qt::Key_Down);
    QCOMPARE(speaker->currentText(), QStringLiteral("Наушники"));
    QCOMPARE(c.sound().outputDeviceId(), QStringLiteral("out-c"));
    QCOMPARE(c.sound().inputDeviceId(), QStringLiteral("mic-b"));
}

void TestSettingsScreen::withoutDevices_data() {
    // "mics" is the number of entries expected in the microphone list, and "speakerShown" tells
    // whether the speaker's drop-down exists at all.
    QTest::addColumn<QList<AudioDevice>>("devices");
    QTest::addColumn<bool>("fail");
    QTest::addColumn<int>("mics");
    QTest::addColumn<bool>("speakerShown");
    // The devices are there but the listing throws, so the page must show the same as with an
    // empty list.
    QTest::newRow("listing fails") << someDevices() << true << 0 << false;
    QTest::newRow("no devices") << QList<AudioDevice>{} << false << 0 << false;
    QTest::newRow("only a camera")
        << QList<AudioDevice>{{"cam", "videoinput", "Камера", false}} << false << 0 << false;
    QTest::newRow("inputs only") << QList<AudioDevice>{{"mic-a", "audioinput", "Встроенный", true}}
                                 << false << 1 << false;
    // The output has no label, so it must appear under the numbered fallback name.
    QTest::newRow("outputs only") << QList<AudioDevice>{{"out-c", "audiooutput", "", true}} << false
                                  << 0 << true;
}

void TestSettingsScreen::withoutDevices() {
    QFETCH(QList<AudioDevice>, devices);
    QFETCH(bool, fail);
    QFETCH(int, mics);
    QFETCH(bool, speakerShown);
    Client c;
    // Set before open(), because the page asks for its list when it is opened.
    c.devices = devices;
    c.failListing = fail;
    SettingsScreen* screen = c.open();
    auto* mic = c.find<QComboBox>(kMic);
    QVERIFY(mic);
    QCOMPARE(mic->count(), mics);
    QCOMPARE(mic->currentIndex(), -1);
    // The two drop-downs differ when they have nothing to offer: the microphone's stays and is
    // empty, while the speaker's disappears together with its label.
    QCOMPARE(c.find<QComboBox>(kSpeaker) != nullptr, speakerShown);
    QCOMPARE(ui::label(screen, kSpeaker) != nullptr, speakerShown);
    if (speakerShown)
        QCOMPARE(itemTexts(c.find<QComboBox>(kSpeaker)), QStringList{"Динамик 1"});
    // Both sliders are there whatever the devices.
    QVERIFY(c.find<QSlider>(kMicVolume));
    QVERIFY(c.find<QSlider>(kSpeakerVolume));
    // An empty list does not open, by mouse or keyboard.
    if (mics == 0) {
        // Tries a click, Alt+Down and Space, each of which normally opens a combo box. Neither the
        // list nor any other popup may be open afterwards, and nothing may have been stored.
        c.click(mic);
        ui::keyInLoop(mic, Qt::Key_Down, Qt::AltModifier);
        ui::keyInLoop(mic, Qt::Key_Space);
        QVERIFY(!mic->view()->isVisible());
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(c.sound().inputDeviceId().isEmpty());
    }
}

void TestSettingsScreen::slidersSnapToSteps_data() {
    QTest::addColumn<QString>("slider");
    QTest::addColumn<double>("at");
    QTest::addColumn<double>("stored");
    // Volumes are kept in twentieths. A click at 0.24 is 4.8 steps and becomes 5, or 0.25; 0.76 is
    // 15.2 steps and becomes 15, or 0.75; 0.31 is 6.2 steps and becomes 6, or 0.3. A click beyond
    // the end gives the full 1.0.
    QTest::newRow("middle") << kMicVolume << 0.5 << 0.5;
    QTest::newRow("left end") << kMicVolume << 0.0 << 0.0;
    QTest::newRow("just below a step") << kSpeakerVolume << 0.24 << 0.25;
    QTest::newRow("just above a step") << kSpeakerVolume << 0.76 << 0.75;
    QTest::newRow("between, nearer the lower") << kMicVolume << 0.31 << 0.3;
    QTest::newRow("beyond the right end") << kSpeakerVolume << 1.2 << 1.0;
}

void TestSettingsScreen::slidersSnapToSteps() {
    QFETCH(QString, slider);
    QFETCH(double, at);
    QFETCH(double, stored);
    Client c;
    c.open();
    auto* s = c.find<QSlider>(slider);
    QVERIFY(s);
    // Start away from the target, so the click has something to change.
    const double start = stored > 0.5 ? 0.1 : 0.9;
    // The first click only moves the thumb away; the second is the one under test.
    c.click(s, thumbAt(s, start));
    c.click(s, thumbAt(s, at));
    const double value = slider == kMicVolume ? c.sound().micVolume() : c.sound().speakerVolume();
    QCOMPARE(value, stored);
    // The stored value must be a whole number of twentieths. The small tolerance is there because
    // most such fractions are not exact in binary.
    QVERIFY(std::abs(value * 20 - std::round(value * 20)) < 1e-9);
    // The slider itself counts whole steps from 0 to 20, so a stored 0.75 shows as 15.
    QCOMPARE(s->value(), int(std::lround(stored * 20)));
}

void TestSettingsScreen::sliderDragAndKeys() {
    Client c;
    c.open();
    auto* s = c.find<QSlider>(kSpeakerVolume);
    QVERIFY(s);
    QCOMPARE(c.sound().speakerVolume(), 1.0);
    c.reveal(s);
    QWindow* window = c.root->windowHandle();
    // The mouse events go to the window, so slider positions are mapped to the window's
    // coordinates. The window handle exists because Client has already shown the window.
    const auto point = [&](double v) { return s->mapTo(c.root.get(), thumbAt(s, v)); };
    ui::inLoop([&] {
        QTest::mousePress(window, Qt::LeftButton, {}, point(1.0));
        QTest::mouseMove(window, point(0.7));
        QTest::mouseMove(window, point(0.42));
        QTest::mouseRelease(window, Qt::LeftButton, {}, point(0.42));
    });
    // Let go at 0.42, which is 8.4 steps, the slider settles on 8, or 0.4. One press of Right then
    // adds a single step of 0.05.
    QCOMPARE(c.sound().speakerVolume(), 0.4);
    ui::keyInLoop(s, Qt::Key_Right);
    QCOMPARE(c.sound().speakerVolume(), 0.45);
    ui::keyInLoop(s, Qt::Key_Home);
    QCOMPARE(c.sound().speakerVolume(), 0.0);
    // Already at the lower end, so a further step down must leave the volume at 0 and not go below
    // it.
    ui::keyInLoop(s, Qt::Key_Left);
    QCOMPARE(c.sound().speakerVolume(), 0.0);
    ui::keyInLoop(s, Qt::Key_End);
    QCOMPARE(c.sound().speakerVolume(), 1.0);
    // All of the above moved the speaker's slider; the microphone keeps its default.
    QCOMPARE(c.sound().micVolume(), 1.0);
}

void TestSettingsScreen::sliderChangesTheCallAtOnce() {
    Client c;
    auto engine = std::make_unique<FakeRtcEngine>();
    // The pointer is taken before the engine is moved into the call, so that the test can still
    // read the sound settings it receives. It must not be used once the call is gone.
    FakeRtcEngine* media = engine.get();
    // The call gets the same SoundChoices object as the settings page. This shared object is the
    // path by which a moved slider reaches the running engine.
    VoiceService call(c.api, std::move(engine), c.root->scope().sound);
    finish(call.join(QStringLiteral("g1_voice"), QStringLiteral("u1")));
    QTRY_COMPARE(c.fake.socketCount(), 1);
    c.open();
    auto* mic = c.find<QSlider>(kMicVolume);
    auto* speaker = c.find<QSlider>(kSpeakerVolume);
    c.click(speaker, thumbAt(speaker, 0.25));
    QCOMPARE(media->sound.speakerVolume, 0.25);
    ui::keyInLoop(mic, Qt::Key_Left);
    // One step down from the default 1.0, while the speaker keeps the 0.25 from the click.
    QCOMPARE(media->sound.micVolume, 0.95);
    QCOMPARE(media->sound.speakerVolume, 0.25);
    QCOMPARE(c.fake.socketCount(), 1); // the call went on
    call.leave();
}

void TestSettingsScreen::choicesSurviveANewScreen() {
    {
        Client c;
        c.open();
        // The first Down selects item 0 and the second item 1, which is the second microphone.
        ui::keyInLoop(c.find<QComboBox>(kMic), Qt::Key_Down);
        ui::keyInLoop(c.find<QComboBox>(kMic), Qt::Key_Down);
        ui::keyInLoop(c.find<QComboBox>(kSpeaker), Qt::Key_Down);
        auto* mic = c.find<QSlider>(kMicVolume);
        // 0.35 is exactly 7 steps, the slider value checked below; Home takes the speaker's slider
        // to 0.
        c.click(mic, thumbAt(mic, 0.35));
        ui::keyInLoop(c.find<QSlider>(kSpeakerVolume), Qt::Key_Home);
        c.click(c.find<QAbstractButton>(QStringLiteral("Назад")));
        QTRY_COMPARE(c.root->navigator().depth(), 1);
        // The same window, a new page.
        c.open();
        QCOMPARE(c.find<QComboBox>(kMic)->currentText(), QStringLiteral("Микрофон 2"));
        QCOMPARE(c.find<QComboBox>(kSpeaker)->currentText(), QStringLiteral("Наушники"));
        QCOMPARE(c.find<QSlider>(kMicVolume)->value(), 7);
        QCOMPARE(c.find<QSlider>(kSpeakerVolume)->value(), 0);
    }
    // A new window over the same preferences.
    Client again;
    // The first Client was destroyed at the end of the block, so whatever is shown here can only
    // come from the preferences directory.
    again.open();
    QCOMPARE(again.find<QComboBox>(kMic)->currentData().toString(), QStringLiteral("mic-b"));
    QCOMPARE(again.find<QComboBox>(kSpeaker)->currentData().toString(), QStringLiteral("out-c"));
    QCOMPARE(again.find<QSlider>(kMicVolume)->value(), 7);
    QCOMPARE(again.find<QSlider>(kSpeakerVolume)->value(), 0);
    QCOMPARE(again.sound().micVolume(), 0.35);
}

void TestSettingsScreen::choicesSurviveANewProcess() {
    // Starts this same executable with the variable that makes main() print the stored choices.
    // The child inherits the environment but draws offscreen. A child that fails or takes over 30
    // seconds yields a text starting with "failed: " plus its error output, so the comparison that
    // follows shows the reason.
    const auto run = [this] {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESK_SHOW_STORED_CHOICES"), QStringLiteral("1"));
        // The preferences where this test put them, found the way the client finds them.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _prefs->path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(30000) || child.exitCode() != 0)
            return QString(QStringLiteral("failed: ") + child.readAllStandardError());
        return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    };
    // The value 20 is the sliders' upper end, a volume of 1.0.
    QCOMPARE(run(), QStringLiteral("Микрофон|По умолчанию|20|20")); // nothing stored: the defaults
    {
        Client c;
        c.open();
        // Down picks the first microphone, PageDown lowers the slider by two steps from 20 to 18,
        // and 0.6 is 12 steps. These are the values the second run must print.
        ui::keyInLoop(c.find<QComboBox>(kMic), Qt::Key_Down);
        ui::keyInLoop(c.find<QSlider>(kMicVolume), Qt::Key_PageDown);
        auto* speaker = c.find<QSlider>(kSpeakerVolume);
        c.click(speaker, thumbAt(speaker, 0.6));
    }
    // The file must lie under the directory given to the child as XDG_CONFIG_HOME, otherwise the
    // child would read other preferences.
    QVERIFY(QFile::exists(_prefs->filePath(QStringLiteral("vesk/vesk-chat.conf"))));
    // The drop-down keeps its name; the device chosen before is its value.
    QCOMPARE(run(), QStringLiteral("Микрофон|Микрофон 1|18|12"));
}

void TestSettingsScreen::vanishedDeviceShowsTheHint() {
    Client c;
    // This id matches none of the listed devices, while the speaker's id does. Both are stored
    // before the page opens.
    c.sound().setInputDeviceId(QStringLiteral("usb-headset"));
    c.sound().setOutputDeviceId(QStringLiteral("out-c"));
    c.open();
    auto* mic = c.find<QComboBox>(kMic);
    QCOMPARE(mic->currentIndex(), -1); // the hint: the call takes the default microphone
    QCOMPARE(mic->count(), 2);
    QCOMPARE(c.find<QComboBox>(kSpeaker)->currentText(), QStringLiteral("Наушники"));
    // Plugged in again: the choice comes back with it.
    c.click(c.find<QAbstractButton>(QStringLiteral("Назад")));
    QTRY_COMPARE(c.root->navigator().depth(), 1);
    // Opening the page without the device must not have cleared the stored id, because the new
    // page finds the device again only through it. The test changes just the list, never the
    // choice.
    c.devices.append({"usb-headset", "audioinput", "Гарнитура", false});
    c.open();
    QCOMPARE(c.find<QComboBox>(kMic)->currentText(), QStringLiteral("Гарнитура"));
}

void TestSettingsScreen::dropDownsKeepTheirNames() {
    Client c;
    c.open();
    auto* mic = c.find<QComboBox>(kMic);
    auto* speaker = c.find<QComboBox>(kSpeaker);
    // Name and value are separate texts: the name says which control this is, the value which
    // device is chosen. Before a choice the value is the hint, and afterwards only the value may
    // change.
    QCOMPARE(readText(mic, QAccessible::Name), kMic);
    QCOMPARE(readText(mic, QAccessible::Value), QStringLiteral("По умолчанию"));
    QCOMPARE(QAccessible::queryAccessibleInterface(mic)->role(), QAccessible::ComboBox);
    ui::keyInLoop(mic, Qt::Key_Down);
    ui::keyInLoop(mic, Qt::Key_Down);
    ui::keyInLoop(speaker, Qt::Key_Down);
    QCOMPARE(readText(mic, QAccessible::Name), kMic);
    QCOMPARE(readText(mic, QAccessible::Value), QStringLiteral("Микрофон 2"));
    QCOMPARE(readText(speaker, QAccessible::Name), kSpeaker);
    QCOMPARE(readText(speaker, QAccessible::Value), QStringLiteral("Наушники"));
    // The list stays reachable, and opening it is an action a screen reader can take.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(mic);
    // The drop-down's only accessible child is its list view, which is how a screen reader gets to
    // the items.
    QCOMPARE(iface->childCount(), 1);
    QCOMPARE(iface->child(0)->object(), mic->view());
    // The menu action stands for a screen reader opening the list without mouse or keys. The popup
    // is closed again before the test ends.
    iface->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    QTRY_VERIFY(mic->view()->isVisible());
    mic->hidePopup();
}

void TestSettingsScreen::pushToTalkIsOffAndItsKeyChosenByPressing() {
    const QString talk = QStringLiteral("Рация: удерживайте клавишу");
    {
        Client c;
        c.open();
        QVERIFY(ui::label(c.screen(), talk));
        auto* toggle = c.find<QAbstractButton>(talk);
        auto* key = c.find<QPushButton>(QStringLiteral("Клавиша рации"));
        QVERIFY(toggle && key);
        // Push-to-talk starts switched off, and the button that chooses its key stays disabled
        // until it is switched on.
        QVERIFY(!toggle->isChecked());
        QVERIFY(!key->isEnabled());
        QVERIFY(!c.sound().pushToTalk());
        c.reveal(toggle);
        c.click(toggle);
        QVERIFY(c.sound().pushToTalk());
        QVERIFY(key->isEnabled());
        QCOMPARE(key->text(), QStringLiteral("F8"));

        // Clicked, it waits for a key; a modifier alone and Escape leave the old one.
        c.reveal(key);
        c.click(key);
        QCOMPARE(key->text(), QStringLiteral("Нажмите клавишу…"));
        ui::keyInLoop(key, Qt::Key_Shift);
        ui::keyInLoop(key, Qt::Key_Escape);
        QCOMPARE(key->text(), QStringLiteral("F8"));
        QCOMPARE(c.sound().pushToTalkKey(), int(Qt::Key_F8));
        // Escape ended the first wait, so the button is clicked again before the new key is
        // pressed.
        c.click(key);
        ui::keyInLoop(key, Qt::Key_F9);
        QCOMPARE(key->text(), QStringLiteral("F9"));
        QCOMPARE(c.sound().pushToTalkKey(), int(Qt::Key_F9));
    }
    // Kept in the preferences, shown so on the next opening.
    SoundChoices again;
    // This object reads the preferences without any window, which checks the stored values apart
    // from the page that displays them below.
    QVERIFY(again.pushToTalk());
    QCOMPARE(again.pushToTalkKey(), int(Qt::Key_F9));
    Client c;
    c.open();
    QVERIFY(c.find<QAbstractButton>(talk)->isChecked());
    QCOMPARE(c.find<QPushButton>(QStringLiteral("Клавиша рации"))->text(), QStringLiteral("F9"));
}

// Over the accessibility bus, with a reader of its own (pyatspi), as a screen reader reads it.
void TestSettingsScreen::screenReaderReadsNameAndDevice() {
    // A screen reader starts the accessibility bus; the bridge comes up once it is there.
    QProcess::execute(QStringLiteral("dbus-send"),
                      {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                       QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                       QStringLiteral("org.a11y.Bus.GetAddress")});
    // A machine without the bus skips the test and does not fail it.
    if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000))
        QSKIP("no accessibility bus (the test command gives one)");
    Client c;
    // A third microphone with a label of its own, so that its text cannot be mistaken for a
    // fallback name. Three presses of Down from no selection reach it.
    c.devices.append({"sine", "audioinput", "Sine source at 440 Hz", false});
    c.open();
    auto* mic = c.find<QComboBox>(kMic);
    c.reveal(mic);
    mic->setFocus();
    for (int i = 0; i < 3; ++i)
        ui::keyInLoop(mic, Qt::Key_Down);
    QCOMPARE(mic->currentText(), QStringLiteral("Sine source at 440 Hz"));
    // The reader runs as a separate process and gets this program's process id.
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"), // the system one, with its pyatspi
                 {QStringLiteral(VESK_TEST_SUPPORT_DIR "/atspi/read_controls.py"),
                  QString::number(QCoreApplication::applicationPid())});
    // The bus asks this process while the reader walks: the loop keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 30000);
    const QString out = QString::fromUtf8(reader.readAllStandardOutput());
    QVERIFY2(reader.exitCode() == 0, qPrintable(reader.readAllStandardError()));
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    // Each line reads role, name and value, separated by bars. The chosen device has to stand in
    // the third place, with the control's own name in the second.
    QVERIFY2(lines.contains(QStringLiteral("combo box|Микрофон|Sine source at 440 Hz")),
             qPrintable(out));
    QVERIFY2(lines.contains(QStringLiteral("combo box|Динамик|Наушники")) ||
                 lines.contains(QStringLiteral("combo box|Динамик|По умолчанию")),
             qPrintable(out));
    // No drop-down may be announced by the device it holds, which would leave the user without
    // knowing what the control is for.
    for (const QString& line : lines)
        QVERIFY2(!line.startsWith(QStringLiteral("combo box|Sine")), qPrintable(out));
}

void TestSettingsScreen::signOutRefused_data() {
    // Every way of declining must have the same result, so the rows differ only in what the test
    // does to close the dialog.
    QTest::addColumn<QString>("how");
    QTest::newRow("Отмена") << "Отмена";
    QTest::newRow("Escape") << "Escape";
    QTest::newRow("click outside") << "outside";
}

void TestSettingsScreen::signOutRefused() {
    QFETCH(QString, how);
    Client c;
    SettingsScreen* screen = c.open();
    c.click(c.find<QAbstractButton>(QStringLiteral("Выйти")));
    QTRY_VERIFY(c.dialog());
    ConfirmDialog* dialog = c.dialog();
    QVERIFY(ui::label(dialog, QStringLiteral("Выйти?")));
    QCOMPARE(ui::visibleButtons(dialog->card()), (QStringList{"Выйти", "Отмена"}));
    // Cancel is clicked, Escape is sent as a key to the cancel button, and the last case clicks
    // near the dialog's corner, outside its card.
    if (how == QLatin1String("Отмена"))
        c.click(ui::button(dialog, QStringLiteral("Отмена")));
    else if (how == QLatin1String("Escape"))
        ui::keyInLoop(ui::button(dialog, QStringLiteral("Отмена")), Qt::Key_Escape);
    else
        ui::clickInLoop(dialog, {5, 5});
    QTRY_VERIFY(!c.dialog());
    // Waits a little longer after the dialog has gone, so that a sign-out started late would still
    // show in the checks below.
    QTest::qWait(50);
    QVERIFY(c.auth.user());
    QVERIFY(c.store.stored.has_value());
    QCOMPARE(c.root->navigator().top(), screen);
    QCOMPARE(c.root->navigator().depth(), 2);
}

void TestSettingsScreen::signOutLeavesOneLoginPage() {
    Client c;
    c.click(c.find<QAbstractButton>(QStringLiteral("Настройки")));
    QTRY_VERIFY(c.screen());
    // A QPointer turns null once its object is deleted. The two here prove later that the settings
    // and home pages are really destroyed and not just covered by the login page.
    QPointer<SettingsScreen> screen = c.screen();
    QPointer<QWidget> home = c.root->navigator().pageAt(0);
    c.click(c.find<QAbstractButton>(QStringLiteral("Выйти")));
    QTRY_VERIFY(c.dialog());
    // "Отмена" reads grey in both themes; "Выйти" in the error red.
    for (bool dark : {true, false}) {
        // Switches only when the theme is not yet the wanted one, so both passes hold whichever
        // theme comes first.
        if (c.root->theme().isDark() != dark)
            c.root->theme().toggle();
        // The same fixed grey is expected in both passes, whereas the red is taken from the
        // palette of the theme in force.
        QCOMPARE(
            ui::button(c.dialog(), QStringLiteral("Отмена"))->palette().color(QPalette::ButtonText),
            QColor::fromRgba(0xFF7A7A82));
        QCOMPARE(
            ui::button(c.dialog(), QStringLiteral("Выйти"))->palette().color(QPalette::ButtonText),
            c.root->theme().palette().errorRed);
    }
    c.click(ui::button(c.dialog(), QStringLiteral("Выйти")));
    QTRY_VERIFY(qobject_cast<LoginScreen*>(c.root->navigator().top()));
    QCOMPARE(c.root->navigator().depth(), 1);
    QTRY_VERIFY(screen.isNull() && home.isNull());
    // Searches the whole window, so a second login page lying under the first would be counted as
    // well.
    QCOMPARE(c.root->findChildren<LoginScreen*>().size(), 1);
    QVERIFY(!c.dialog());
    QVERIFY(!c.auth.user());
    QVERIFY(!c.api.isLogged());
    // Waited for, unlike the checks above it, so the stored token may be removed a moment after
    // the login page appears.
    QTRY_VERIFY(!c.store.stored.has_value());
}

void TestSettingsScreen::devicesOfTheSoundServer() {
    if (!PulseSound::available())
        QSKIP("no sound server (scripts/sound_server starts one for the test run)");
    PulseSound pulse;
    // One sink has no label and one has. Each also brings a monitor, which is listed as an input,
    // so two sinks give the four devices expected below.
    QVERIFY(pulse.addSink(QStringLiteral("vesk_settings_plain")));
    QVERIFY(pulse.addSink(QStringLiteral("vesk_settings_named"), QStringLiteral("Наушники")));

    QList<AudioDevice> ours;
    // The machine may have sound devices of its own; the id prefix picks out those made here.
    for (const AudioDevice& d : AudioDevices::list()) {
        if (d.deviceId.startsWith(QLatin1String("vesk_settings_")))
            ours << d;
    }
    QStringList found;
    for (const AudioDevice& d : ours)
        found << d.kind + " " + d.deviceId + " " + d.label;
    // Sorting makes the comparison independent of the order in which the devices are listed.
    found.sort();
    QCOMPARE(found, (QStringList{
                        "audioinput vesk_settings_named.monitor Monitor of Наушники",
                        "audioinput vesk_settings_plain.monitor Monitor of Null Output",
                        "audiooutput vesk_settings_named Наушники",
                        "audiooutput vesk_settings_plain Null Output",
                    }));

    // The page opened from the home screen lists the same devices, choosable by id.
    Client c;
    // Opened by the button and not by Client::open(), because open() would hand the page the
    // made-up list in place of the sound server's.
    c.click(c.find<QAbstractButton>(QStringLiteral("Настройки")));
    QTRY_VERIFY(c.screen());
    QTRY_VERIFY_WITH_TIMEOUT(c.screen()->devicesLoaded(), 10000);
    auto* mic = c.find<QComboBox>(kMic);
    auto* speaker = c.find<QComboBox>(kSpeaker);
    QVERIFY(mic && speaker);
    // findData() returns -1 when the id is absent. Only presence is checked, since other devices
    // may be listed too.
    const int named = speaker->findData(QStringLiteral("vesk_settings_named"));
    QVERIFY(named >= 0);
    QCOMPARE(speaker->itemText(named), QStringLiteral("Наушники"));
    QVERIFY(mic->findData(QStringLiteral("vesk_settings_plain.monitor")) >= 0);
    QCOMPARE(mic->itemText(mic->findData(QStringLiteral("vesk_settings_named.monitor"))),
             QStringLiteral("Monitor of Наушники"));
}

// The accessibility variable is set before QApplication is constructed, as the platform code reads
// it while starting up.
int main(int argc, char** argv) {
    // Screen readers are not running here: the bridge to the accessibility bus is asked for.
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    rtc_module_dir::useBuilt();
    // This is the branch taken by the child that choicesSurviveANewProcess() starts. It comes
    // after the QApplication, which the widgets need, and returns before any test runs, so the
    // child prints nothing but its line of choices.
    if (qEnvironmentVariableIsSet("VESK_SHOW_STORED_CHOICES"))
        return showStoredChoicesOfThisUser();
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSettingsScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_screen.moc"
