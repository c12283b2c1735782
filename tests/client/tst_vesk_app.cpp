/*
 * Runs the real root window against a scripted service and checks the page stack, the choice
 * between login and home screen, and the theme switch. A Session scripts the replies and finishes
 * restoring the sign-in before a VeskApp is built on its AuthService, so the first screen can be
 * checked at once. After that the root follows the service's notifications. Stack changes are
 * compared directly, while coroutine results and page deletion are polled, since they may need the
 * event loop. The theme is application-wide, and the theme tests count on each new root starting
 * dark.
 */
#include "app/app_setup.h"
#include "app/navigator.h"
#include "app/vesk_app.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "support/client_fixture.h"
#include "support/fake_service.h"
#include "support/memory_token_store.h"
#include "support/ui_find.h"
#include "theme/toolkit_theme.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTest>

namespace {

// Shared by the restore and login replies, so both ways of signing in give the same user.
const QByteArray kUser = R"({"id":"u1","name":"ivan","email":"a@b.c"})";

// Stores a page's result when its task ends. An empty `out` means still waiting, and a filled one
// holding an invalid QVariant means ended without a result. Callers drop the returned task, which
// QCoro lets run on, so `out` must outlive the wait.
QCoro::Task<void> collect(QCoro::Task<QVariant> task, std::optional<QVariant>& out) {
    out = co_await task;
}

// A client whose session restore has run against a FakeService.
struct Session : ServiceFixture {
    AuthService auth{api};

    // By default there is no stored token and the service would accept one; any status but 200
    // makes it answer with an error body.
    explicit Session(std::optional<QString> token = std::nullopt, int meStatus = 200)
        : ServiceFixture(std::move(token)) {
        fake.onJson("GET", "/api/users/me", meStatus,
                    meStatus == 200 ? R"({"user":)" + kUser + "}" : R"({"error":"bad token"})");
        fake.onJson("POST", "/api/auth/login", 200, R"({"token":"t2","user":)" + kUser + "}");
        // The replies must be in place before this, because restoring a stored token asks for
        // /api/users/me. Waiting here means the session state is settled when the constructor
        // returns.
        QCoro::waitFor(auth.init());
    }
};

} // namespace

class TestVeskApp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the other slots, so the application settings are in place for
    // each test.
    void initTestCase() { setupApplication(); }
    void applicationSettings();
    void pushForResultCompletesOnPop();
    void replaceAllEndsEveryWaiter();
    void lastPageIsNeverPopped();
    void firstScreen_data();
    void firstScreen();
    void firstScreenFollowsEveryNotification();
    void signInThroughLoginScreenLeavesOneHome();
    void logoutFromHomeReturnsToLogin();
    void themeSwitchIsAnimatedAndKeepsScreen();
    void themeSwitchWhileHiddenAppliesAtOnce();
};

void TestVeskApp::applicationSettings() {
    Session s;
    VeskApp root(s.auth);
    QCOMPARE(root.windowTitle(), QStringLiteral("vesk-chat"));
    QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("vesk-chat"));
    // VESK_APP_ID has to be a string literal for QStringLiteral to accept it.
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(VESK_APP_ID));
    QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
    QCOMPARE(QApplication::font().family(), QStringLiteral("Noto Sans"));
    // Dark at start: the toolkit's dark theme is installed.
    QCOMPARE(QApplication::palette().color(QPalette::Window),
             ToolkitTheme::dark().screenBackground);
    // Qt writes colours with alpha first, so the leading ff means opaque.
    QVERIFY(qApp->styleSheet().contains(QStringLiteral("#ff1e2026")));
}

void TestVeskApp::pushForResultCompletesOnPop() {
    Navigator nav;
    auto* home = new QWidget;
    nav.replaceAll(home);
    // The QPointer turns null when the page is deleted, which is how the test sees that the
    // navigator disposes of it.
    QPointer<QWidget> dialog = new QWidget;
    std::optional<QVariant> result;
    collect(nav.pushForResult(dialog), result);
    QCOMPARE(nav.depth(), 2);
    QCOMPARE(nav.top(), dialog.data());
    QCOMPARE(nav.currentWidget(), dialog.data());
    // The caller stays suspended as long as its page is open.
    QVERIFY(!result);
    nav.pop(QStringLiteral("picked"));
    QCOMPARE(nav.top(), home);
    QCOMPARE(nav.currentWidget(), home);
    // The page leaves the stack within pop() itself; its result and its deletion may come later,
    // so those are polled.
    QVERIFY(!nav.contains(dialog));
    QTRY_VERIFY(result.has_value());
    QCOMPARE(result->toString(), QStringLiteral("picked"));
    QTRY_VERIFY(dialog.isNull());
}

// Pages can be waited on at several depths at once, and clearing the stack has to resume all the
// waiters, or their coroutines would stay suspended.
void TestVeskApp::replaceAllEndsEveryWaiter() {
    Navigator nav;
    nav.replaceAll(new QWidget);
    std::optional<QVariant> first, second;
    QPointer<QWidget> a = new QWidget, b = new QWidget;
    collect(nav.pushForResult(a), first);
    collect(nav.pushForResult(b), second);
    auto* only = new QWidget;
    nav.replaceAll(only);
    QCOMPARE(nav.depth(), 1);
    QCOMPARE(nav.top(), only);
    // The old pages are gone from the widget as well as from the stack, even if their deletion is
    // still to come.
    QCOMPARE(nav.count(), 1);
    QTRY_VERIFY(first && second);
    // An invalid QVariant tells the waiter that its page was removed without a result, unlike the
    // "picked" above.
    QVERIFY(!first->isValid());
    QVERIFY(!second->isValid());
    QTRY_VERIFY(a.isNull() && b.isNull());
}

void TestVeskApp::lastPageIsNeverPopped() {
    Navigator nav;
    auto* only = new QWidget;
    nav.replaceAll(only);
    // With a single page the call does nothing, so the window is never left empty.
    nav.pop(1);
    QCOMPARE(nav.depth(), 1);
    QCOMPARE(nav.top(), only);
}

void TestVeskApp::firstScreen_data() {
    QTest::addColumn<bool>("hasToken");
    QTest::addColumn<int>("meStatus");
    QTest::addColumn<bool>("home");
    // The 200 plays no part in this row: without a token the service is never asked.
    QTest::newRow("no stored token") << false << 200 << false;
    QTest::newRow("token refused") << true << 401 << false;
    QTest::newRow("token accepted") << true << 200 << true;
}

void TestVeskApp::firstScreen() {
    QFETCH(bool, hasToken);
    QFETCH(int, meStatus);
    QFETCH(bool, home);
    Session s(hasToken ? std::optional<QString>(QStringLiteral("tok")) : std::nullopt, meStatus);
    // One request with a token and none without; the count is already final because Session waited
    // for the restore.
    QCOMPARE(s.fake.requestsTo("GET", "/api/users/me").size(), hasToken ? 1 : 0);
    VeskApp root(s.auth);
    QCOMPARE(root.navigator().depth(), 1);
    // The two casts together show that the top page is one of the two screens and not the other.
    QCOMPARE(qobject_cast<HomeScreen*>(root.navigator().top()) != nullptr, home);
    QCOMPARE(qobject_cast<LoginScreen*>(root.navigator().top()) != nullptr, !home);
}

void TestVeskApp::firstScreenFollowsEveryNotification() {
    Session s;
    VeskApp root(s.auth);
    QPointer<QWidget> login = root.navigator().top();
    QVERIFY(qobject_cast<LoginScreen*>(login));
    // A sign-in from anywhere: the root's first screen becomes the home screen.
    [](AuthService& auth) -> QCoro::Task<void> { co_await auth.login("a@b.c", "pw"); }(s.auth);
    // The coroutine above takes auth as a parameter, not a capture: a capture would live in the
    // temporary lambda, which is gone by the time login resumes.
    QTRY_VERIFY(qobject_cast<HomeScreen*>(root.navigator().top()));
    QCOMPARE(root.navigator().depth(), 1);
    QTRY_VERIFY(login.isNull());
    // A notification that does not change the choice keeps the same page.
    QWidget* home = root.navigator().top();
    // The session is still signed in, so the same page object must stay; a rebuilt home screen
    // would lose its state.
    Q_EMIT s.auth.changed();
    QCOMPARE(root.navigator().top(), home);
    // A sign-out under a page pushed on top leaves the login screen alone.
    QPointer<QWidget> page = new QWidget;
    // Signing out has to clear the whole stack, not just swap its first page, so the depth falls
    // from 2 to 1 and the pushed page is deleted.
    root.navigator().push(page);
    QCoro::waitFor(s.auth.logout());
    QCOMPARE(root.navigator().depth(), 1);
    QVERIFY(qobject_cast<LoginScreen*>(root.navigator().top()));
    QTRY_VERIFY(page.isNull());
    QCOMPARE(root.findChildren<LoginScreen*>().size(), 1);
}

void TestVeskApp::signInThroughLoginScreenLeavesOneHome() {
    Session s;
    VeskApp root(s.auth);
    root.show();
    // The window must be on screen before the form is used like a user would.
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QPointer<QWidget> login = root.navigator().top();
    ui::field(&root, QStringLiteral("Email"))->setText(QStringLiteral("a@b.c"));
    ui::field(&root, QStringLiteral("Пароль"))->setText(QStringLiteral("pw"));
    ui::clickInLoop(ui::button(&root, QStringLiteral("Войти")));
    QTRY_VERIFY(qobject_cast<HomeScreen*>(root.navigator().top()));
    QCOMPARE(root.navigator().depth(), 1);
    QTRY_VERIFY(login.isNull());
    QTest::qWait(50); // nothing else swaps the page afterwards
    QCOMPARE(root.navigator().depth(), 1);
    // Searches the whole widget tree, so a second home screen hidden behind the first would be
    // found too.
    QCOMPARE(root.findChildren<HomeScreen*>().size(), 1);
}

void TestVeskApp::logoutFromHomeReturnsToLogin() {
    Session s(QStringLiteral("tok"));
    VeskApp root(s.auth);
    QPointer<QWidget> home = root.navigator().top();
    QVERIFY(qobject_cast<HomeScreen*>(home));
    QCoro::waitFor(s.auth.logout());
    // No polling: the login screen must be in place by the time logout() has finished.
    QVERIFY(qobject_cast<LoginScreen*>(root.navigator().top()));
    QCOMPARE(root.navigator().depth(), 1);
    QTRY_VERIFY(home.isNull());
    QCOMPARE(root.findChildren<LoginScreen*>().size(), 1);
    // Signing out must also clear the login state of the API client, not just change the page.
    QVERIFY(!s.api.isLogged());
}

void TestVeskApp::themeSwitchIsAnimatedAndKeepsScreen() {
    Session s;
    VeskApp root(s.auth);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QPointer<QWidget> screen = root.navigator().top();
    QLineEdit* email = ui::field(&root, QStringLiteral("Email"));
    // The text marks this very screen: if the switch rebuilt the page, it would be lost.
    email->setText(QStringLiteral("typed@x.ru"));

    root.theme().toggle();
    QPropertyAnimation* fade = root.themeAnimation();
    QVERIFY(fade);
    QCOMPARE(fade->duration(), 200);
    QCOMPARE(fade->state(), QAbstractAnimation::Running);
    // The new palette is in place while the fade still runs; the colours don't wait for its end.
    QCOMPARE(QApplication::palette().color(QPalette::Window),
             ToolkitTheme::light().screenBackground);
    // themeAnimation() gives null again once the fade has ended.
    QTRY_VERIFY(!root.themeAnimation());
    QCOMPARE(root.navigator().top(), screen.data());
    QCOMPARE(email->text(), QStringLiteral("typed@x.ru"));

    // Back to dark, then to light again below, so the palette at the end must be the light one.
    root.theme().toggle();
    QPointer<QPropertyAnimation> running = root.themeAnimation();
    QVERIFY(running);
    root.theme().toggle(); // a switch during a switch replaces the running fade at once
    // Checked without waiting, so the old fade must be deleted within toggle(); a deletion left to
    // the event loop would fail here.
    QVERIFY(running.isNull());
    QVERIFY(root.themeAnimation());
    QTRY_VERIFY(!root.themeAnimation());
    QCOMPARE(QApplication::palette().color(QPalette::Window),
             ToolkitTheme::light().screenBackground);
}

// The root is never shown, so there is nothing to fade and the palette must change within the
// call. Two toggles go from dark to light and back.
void TestVeskApp::themeSwitchWhileHiddenAppliesAtOnce() {
    Session s;
    VeskApp root(s.auth);
    root.theme().toggle();
    QVERIFY(!root.themeAnimation());
    QCOMPARE(QApplication::palette().color(QPalette::Window),
             ToolkitTheme::light().screenBackground);
    root.theme().toggle();
    QCOMPARE(QApplication::palette().color(QPalette::Window),
             ToolkitTheme::dark().screenBackground);
}

// Widgets need the QApplication that this macro creates; a guiless main has only the core
// application.
QTEST_MAIN(TestVeskApp)
#include "tst_vesk_app.moc"
