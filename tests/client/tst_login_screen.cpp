/*
 * Drives the login screen through its real widgets, with the real AuthService and ApiClient behind
 * it and a FakeService supplying the HTTP answers. Each test builds its own Client, finds fields
 * and buttons by their Russian labels, types and clicks, then checks the screen's state, the
 * request bodies the fake recorded, or the toast. What the screen does inside a press is checked
 * right after it; what depends on an answer is awaited with the QTRY macros, because answers
 * arrive only while the event loop runs. No state passes from one test to the next.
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
#include "theme/app_theme.h"
#include "utils/toast.h"
#include "widgets/spinner.h"

#include <QAccessible>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

namespace {

const QByteArray kUser =
    R"({"id":"u1","name":"ivan","email":"a@b.c","username":"Ваня","avatar_url":null})";

// The token is spliced between two raw strings without escaping, so it must hold no quotes or
// backslashes. With the default argument the result is {"token":"tok-1","user":{...}}, the user
// being kUser.
QByteArray signedIn(const QByteArray& token = "tok-1") {
    return R"({"token":")" + token + R"(","user":)" + kUser + "}";
}

// One client against a FakeService: token store, ApiClient, AuthService and the root.
struct Client : ServiceFixture {
    // The order of these members matters: auth is built on the api of the base class, and root on
    // auth. Destruction runs backwards, so the widgets go before the services they refer to.
    AuthService auth{api};
    VeskApp root{auth};

    Client() : ServiceFixture(std::nullopt) {
        root.show();
        // The pixel, geometry and focus checks below need a window that is really on screen, so
        // the constructor returns only after the wait.
        QVERIFY(QTest::qWaitForWindowExposed(&root));
    }

    // Gives null as soon as another screen is on top, for example after a successful sign-in.
    // mainButton() and the tests dereference the result, so they may run only while the login
    // screen is up.
    LoginScreen* screen() const { return qobject_cast<LoginScreen*>(root.navigator().top()); }
    QLineEdit* field(const QString& name) const { return ui::field(&root, name); }
    QAbstractButton* button(const QString& name) const { return ui::button(&root, name); }
    // The main button is looked up by the label of the current tab. A test that switches tabs
    // while holding the button must therefore keep the pointer instead of asking again by the old
    // label.
    QAbstractButton* mainButton() const {
        return ui::button(&root, screen()->isLogin() ? QStringLiteral("Войти")
                                                     : QStringLiteral("Зарегистрироваться"));
    }
    // Returns void because QVERIFY2 leaves the function with a plain return. A missing field is
    // reported under its label.
    void type(const QString& fieldName, const QString& text) const {
        QLineEdit* edit = field(fieldName);
        QVERIFY2(edit, qPrintable(fieldName));
        edit->setFocus();
        ui::typeText(edit, text);
    }
    void click(const QString& name) const {
        QAbstractButton* b = button(name);
        QVERIFY2(b, qPrintable(name));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    Toast* toast() const { return Toast::current(&root); }
    // With no POST recorded for the path the result is a null Json, so a comparison of its dump
    // fails with a readable "null" instead of last() being called on an empty list.
    Json lastBody(const QString& path) const {
        const auto requests = fake.requestsTo("POST", path);
        return requests.isEmpty() ? Json() : Json::parse(requests.last().body.toStdString());
    }
};

// The delay holds the answer back, which gives a test time to look at the screen while the request
// is still in flight.
FakeService::Reply delayed(int status, const QByteArray& body, int delayMs) {
    FakeService::Reply reply;
    reply.status = status;
    reply.body = body;
    reply.delayMs = delayMs;
    return reply;
}

// The description of the failure a sign-in request meets (QCoro::waitFor cannot carry
// an exception out, so the text lands in `out`).
QCoro::Task<void> failureOf(ApiClient& api, QString& out) {
    try {
        co_await api.post(QStringLiteral("/api/auth/login"), Json::object());
        // A marker for the unexpected success: it ends a wait for non-empty text at once, and the
        // comparison that follows then shows what happened.
        out = QStringLiteral("(no failure)");
    } catch (...) {
        out = describeFailure(std::current_exception());
    }
}

// The expected toast background, the error colour at 85 % opacity. It is returned as QRgb so that
// both sides of a comparison are rounded to 8 bits a channel; the alpha becomes 217 of 255.
// Comparing rgba() rather than name() keeps the alpha in the check.
QRgb errorAt85() {
    QColor c = Palette::dark().errorRed;
    c.setAlphaF(0.85f);
    return c.rgba();
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here. A slot ending in _data fills the table for the slot of the same name without the suffix,
// which then runs once for each row.
class TestLoginScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, so the application-wide setup is in place before any Client
    // creates its widgets.
    void initTestCase() { setupApplication(); }
    void opensOnSignInTab();
    void tabColours();
    void registrationTabAddsFieldsAboveEmailAndKeepsTexts();
    void eyeTogglesHiddenPassword();
    void focusedFieldIsOutlinedInAccent();
    void accessibleNames();
    void tabReachesEveryControl();
    void noFingerprintControl();
    void emptyFieldsAreRefused_data();
    void emptyFieldsAreRefused();
    void signInSendsTrimmedEmailAndPasswordAsTyped();
    void registrationSendsNicknameOnlyWhenGiven_data();
    void registrationSendsNicknameOnlyWhenGiven();
    void busyWhileInFlight();
    void enterInPasswordRunsCurrentTabEvenWhileBusy();
    void enterElsewhereDoesNothing();
    void refusalShowsServiceErrorAndKeepsEverything();
    void otherFailureShowsItsDescription();
    void successLeavesOnlyHomeScreen();
    void screenGoneBeforeAnswerIsHarmless();
    void restylesOnThemeToggleKeepingState();
    void cardIsCentredAndAtMost420Wide();
};

void TestLoginScreen::opensOnSignInTab() {
    Client c;
    LoginScreen* screen = c.screen();
    QVERIFY(screen);
    QVERIFY(screen->isLogin());
    QVERIFY(screen->obscure());
    QVERIFY(!screen->busy());
    QVERIFY(c.field("Email"));
    QVERIFY(c.field("Пароль"));
    QVERIFY(!c.field("Никнейм (как вас видят другие)"));
    QVERIFY(!c.field("Имя (логин)"));
    QCOMPARE(c.field("Пароль")->echoMode(), QLineEdit::Password);
    QVERIFY(c.mainButton());
    QCOMPARE(static_cast<QPushButton*>(c.mainButton())->text(), QStringLiteral("Войти"));
    QVERIFY(c.button("Показать пароль"));
    // Opening the screen must not contact the service by itself.
    QCOMPARE(c.fake.requests().size(), 0);
}

void TestLoginScreen::tabColours() {
    Client c;
    const Palette p = Palette::dark();
    auto* signIn = c.button("Вход");
    auto* signUp = c.button("Регистрация");
    QVERIFY(signIn && signUp);
    QCOMPARE(signIn->width(), signUp->width());
    // A point near the left edge at half height, chosen to hit the fill of the button and not its
    // corners or its centred label. The same point serves both tabs, whose widths were just found
    // equal.
    const QPoint inside(12, signIn->height() / 2);
    // name() gives #rrggbb without alpha, so this compares the colour as painted.
    QCOMPARE(ui::pixel(signIn, inside).name(), p.accent.name());
    QCOMPARE(ui::pixel(signUp, inside).name(),
             p.panel.name()); // no background of its own: the card shows
    QCOMPARE(signIn->palette().color(QPalette::ButtonText), QColor(Qt::white));
    QCOMPARE(signUp->palette().color(QPalette::ButtonText), p.mutedText);

    QTest::mouseClick(signUp, Qt::LeftButton);
    QVERIFY(!c.screen()->isLogin());
    QCOMPARE(ui::pixel(signUp, inside).name(), p.accent.name());
    QCOMPARE(ui::pixel(signIn, inside).name(), p.panel.name());
    QCOMPARE(signUp->palette().color(QPalette::ButtonText), QColor(Qt::white));
}

// Text typed on one tab must survive a switch to the other and back, including text in the two
// fields that sign-in does not show.
void TestLoginScreen::registrationTabAddsFieldsAboveEmailAndKeepsTexts() {
    Client c;
    c.type("Email", "me@x.ru");
    c.type("Пароль", "secret");
    c.click("Регистрация");
    QLineEdit* nickname = c.field("Никнейм (как вас видят другие)");
    QLineEdit* name = c.field("Имя (логин)");
    QVERIFY(nickname && name);
    // Positions are compared in the coordinates of the root, since y() alone is relative to each
    // field's own parent.
    const auto y = [&](QWidget* w) { return w->mapTo(&c.root, QPoint()).y(); };
    QVERIFY(y(nickname) < y(name));
    QVERIFY(y(name) < y(c.field("Email")));
    QCOMPARE(static_cast<QPushButton*>(c.mainButton())->text(),
             QStringLiteral("Зарегистрироваться"));
    c.type("Никнейм (как вас видят другие)", "Ваня");
    c.type("Имя (логин)", "ivan");

    c.click("Вход");
    // The lookup must find nothing here, although the texts of both fields are kept and come back
    // further down.
    QVERIFY(!c.field("Никнейм (как вас видят другие)"));
    QVERIFY(!c.field("Имя (логин)"));
    QCOMPARE(c.field("Email")->text(), QStringLiteral("me@x.ru"));
    QCOMPARE(c.field("Пароль")->text(), QStringLiteral("secret"));
    c.click("Регистрация");
    QCOMPARE(c.field("Никнейм (как вас видят другие)")->text(), QStringLiteral("Ваня"));
    QCOMPARE(c.field("Имя (логин)")->text(), QStringLiteral("ivan"));
}

void TestLoginScreen::eyeTogglesHiddenPassword() {
    Client c;
    c.type("Пароль", "secret");
    // displayText() is what the field paints: six bullets for the six letters of "secret". Qt
    // takes the mask character from the style, so this also pins the bullet.
    QCOMPARE(c.field("Пароль")->displayText(), QString(6, QChar(0x2022)));
    c.click("Показать пароль");
    QVERIFY(!c.screen()->obscure());
    QCOMPARE(c.field("Пароль")->echoMode(), QLineEdit::Normal);
    QCOMPARE(c.field("Пароль")->displayText(), QStringLiteral("secret"));
    // The same control changes its name with its action, so the old name must be gone and the next
    // click has to find it under the new one.
    QVERIFY(!c.button("Показать пароль"));
    c.click("Скрыть пароль");
    QVERIFY(c.screen()->obscure());
    QCOMPARE(c.field("Пароль")->echoMode(), QLineEdit::Password);
}

void TestLoginScreen::focusedFieldIsOutlinedInAccent() {
    Client c;
    const Palette p = Palette::dark();
    // The outline is painted by the parent of the line edit, so that widget is sampled and not the
    // edit itself.
    QWidget* email = c.field("Email")->parentWidget();
    QWidget* password = c.field("Пароль")->parentWidget();
    // The middle of the top edge, away from the corners. It is computed from the email field and
    // used for both.
    const QPoint topEdge(email->width() / 2, 0);
    // Focus reaches a field only in the active window.
    c.root.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&c.root));
    c.field("Email")->setFocus();
    // The outline may appear only after some events are handled, hence the retry. Once it is
    // there, the other field must already be without one, so the next line checks just once.
    QTRY_COMPARE(ui::pixel(email, topEdge).name(), p.accent.name());
    QCOMPARE(ui::pixel(password, topEdge).name(), p.panel.name());
    c.field("Пароль")->setFocus();
    QTRY_COMPARE(ui::pixel(password, topEdge).name(), p.accent.name());
    QCOMPARE(ui::pixel(email, topEdge).name(), p.panel.name());
}

void TestLoginScreen::accessibleNames() {
    Client c;
    c.type("Пароль", "secret");
    QLineEdit* password = c.field("Пароль");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(password);
    QVERIFY(a);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Пароль"));
    // A screen reader must not be able to read out the typed password, even though the field's
    // name is exposed.
    QVERIFY(!a->text(QAccessible::Value).contains(QStringLiteral("secret")));
    QCOMPARE(QAccessible::queryAccessibleInterface(c.field("Email"))->text(QAccessible::Name),
             QStringLiteral("Email"));
    for (const char* name : {"Вход", "Регистрация", "Войти", "Показать пароль"}) {
        QAbstractButton* b = c.button(QString::fromUtf8(name));
        QVERIFY2(b, name);
        // The policy is a set of flags, and testing the Tab bit accepts StrongFocus as well as
        // TabFocus.
        QVERIFY2(b->focusPolicy() & Qt::TabFocus, name);
    }
}

void TestLoginScreen::noFingerprintControl() {
    Client c;
    QTest::qWait(0); // let the availability query finish
    const QStringList signIn{"Войти", "Показать пароль", "Вход", "Регистрация"};
    // Both sides are compared as sorted lists, so the layout order does not matter, but one extra
    // or missing button fails the test.
    QStringList expected = signIn;
    expected.sort();
    QCOMPARE(ui::visibleButtons(c.screen()), expected);
    c.click("Регистрация");
    expected = QStringList{"Зарегистрироваться", "Показать пароль", "Вход", "Регистрация"};
    expected.sort();
    QCOMPARE(ui::visibleButtons(c.screen()), expected);
}

// Each row leaves one required field empty, apart from the first, where everything is. The
// nickname and name columns are read only by the registration rows.
void TestLoginScreen::emptyFieldsAreRefused_data() {
    QTest::addColumn<bool>("login");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::newRow("sign-in, all empty") << true << ""
                                        << ""
                                        << ""
                                        << "";
    // An email of spaces counts as empty because it is trimmed first. A password of spaces does
    // not, as signInSendsTrimmedEmailAndPasswordAsTyped() shows.
    QTest::newRow("sign-in, email of spaces") << true << ""
                                              << ""
                                              << "   "
                                              << "pw";
    QTest::newRow("sign-in, no password") << true << ""
                                          << ""
                                          << "a@b.c"
                                          << "";
    // The optional nickname is filled in, which leaves the missing name as the only cause of the
    // refusal.
    QTest::newRow("register, no name") << false << "nick"
                                       << ""
                                       << "a@b.c"
                                       << "pw";
    QTest::newRow("register, name of spaces") << false << "nick"
                                              << "  "
                                              << "a@b.c"
                                              << "pw";
    QTest::newRow("register, no email") << false << "nick"
                                        << "ivan"
                                        << ""
                                        << "pw";
    QTest::newRow("register, no password") << false << "nick"
                                           << "ivan"
                                           << "a@b.c"
                                           << "";
}

void TestLoginScreen::emptyFieldsAreRefused() {
    QFETCH(bool, login);
    QFETCH(QString, nickname);
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QString, password);
    Client c;
    // The nickname and name fields exist for the lookup only on the registration tab, so the
    // switch has to come before typing.
    if (!login) {
        c.click("Регистрация");
        c.type("Никнейм (как вас видят другие)", nickname);
        c.type("Имя (логин)", name);
    }
    c.type("Email", email);
    c.type("Пароль", password);
    QTest::mouseClick(c.mainButton(), Qt::LeftButton);
    // There is no wait before this check: the refusal must happen within the click, without going
    // through the service.
    QVERIFY(c.toast());
    QCOMPARE(c.toast()->message(), QStringLiteral("Заполните поля"));
    QCOMPARE(c.toast()->background().rgba(), errorAt85());
    QVERIFY(!c.screen()->busy());
    // Gives a request sent by mistake the time to reach the fake before the count is taken.
    QTest::qWait(50);
    QCOMPARE(c.fake.requests().size(), 0);
}

void TestLoginScreen::signInSendsTrimmedEmailAndPasswordAsTyped() {
    Client c;
    // A refusal keeps the login screen on top; only the request matters to this test.
    c.fake.onJson("POST", "/api/auth/login", 401, R"({"error":"nope"})");
    c.type("Email", "  a@b.c ");
    c.type("Пароль", "   ");
    QTest::mouseClick(c.mainButton(), Qt::LeftButton);
    QTRY_COMPARE(c.fake.requestsTo("POST", "/api/auth/login").size(), 1);
    const Json body = c.lastBody("/api/auth/login");
    QCOMPARE(body.dump(), std::string(R"({"email":"a@b.c","password":"   "})"));
}

void TestLoginScreen::registrationSendsNicknameOnlyWhenGiven_data() {
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QByteArray>("expected");
    // Two spaces trim to nothing, and then the username key is left out altogether instead of
    // being sent empty or null.
    QTest::newRow("no nickname") << "  "
                                 << QByteArray(
                                        R"({"name":"ivan","email":"a@b.c","password":" pw "})");
    QTest::newRow("nickname")
        << " Ваня "
        << QByteArray(R"({"name":"ivan","email":"a@b.c","password":" pw ","username":"Ваня"})");
}

void TestLoginScreen::registrationSendsNicknameOnlyWhenGiven() {
    QFETCH(QString, nickname);
    QFETCH(QByteArray, expected);
    Client c;
    c.fake.onJson("POST", "/api/auth/register", 200, signedIn());
    c.click("Регистрация");
    c.type("Никнейм (как вас видят другие)", nickname);
    c.type("Имя (логин)", " ivan");
    c.type("Email", "a@b.c ");
    c.type("Пароль", " pw ");
    QTest::mouseClick(c.mainButton(), Qt::LeftButton);
    // The home screen appears only after the answer, so by now the request has been recorded and
    // lastBody() has something to parse.
    QTRY_VERIFY(qobject_cast<HomeScreen*>(c.root.navigator().top()));
    QCOMPARE(QByteArray::fromStdString(c.lastBody("/api/auth/register").dump()), expected);
}

void TestLoginScreen::busyWhileInFlight() {
    Client c;
    // The 400 ms must outlast all the checks made while busy, up to the wait for busy() to clear.
    c.fake.on("POST", "/api/auth/login", delayed(401, R"({"error":"Неверный пароль"})", 400));
    c.type("Email", "a@b.c");
    c.type("Пароль", "pw");
    // The pointer is kept for the whole test, because the button loses its visible text while busy
    // and takes another name when the tab changes.
    auto* button = static_cast<QPushButton*>(c.mainButton());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(c.screen()->busy());
    QVERIFY(!button->isEnabled());
    QVERIFY(button->text().isEmpty());
    // The spinner replaces the visible text, but assistive tools still need to know what the
    // button does.
    QCOMPARE(button->accessibleName(), QStringLiteral("Войти"));
    auto* spinner = button->findChild<Spinner*>();
    QVERIFY(spinner && spinner->isVisible() && spinner->isSpinning());
    QCOMPARE(spinner->color(), QColor(Qt::white));
    // Presses are ignored while busy.
    QTest::mouseClick(button, Qt::LeftButton);
    // The tabs still switch.
    c.click("Регистрация");
    QVERIFY(!c.screen()->isLogin());
    QVERIFY(button->text().isEmpty());
    // The name follows the tab even during a request, while the visible text stays blank until the
    // answer.
    QCOMPARE(button->accessibleName(), QStringLiteral("Зарегистрироваться"));

    QTRY_VERIFY(!c.screen()->busy());
    QVERIFY(button->isEnabled());
    // The spinner is hidden and not deleted when the request ends, so the pointer found earlier is
    // still usable here.
    QVERIFY(!spinner->isVisible());
    QCOMPARE(button->text(), QStringLiteral("Зарегистрироваться"));
    // One request in all: the second press on the disabled button sent nothing. The toast of the
    // refused sign-in still appears, although the tab has changed since.
    QCOMPARE(c.fake.requestsTo("POST", "/api/auth/login").size(), 1);
    QCOMPARE(c.toast()->message(), QStringLiteral("Неверный пароль"));
}

// Enter in the password field is not held back by the busy state as the button is. Two key presses
// therefore make two requests, and after a tab switch the same key registers instead.
void TestLoginScreen::enterInPasswordRunsCurrentTabEvenWhileBusy() {
    Client c;
    c.fake.on("POST", "/api/auth/login", delayed(401, R"({"error":"x"})", 300));
    c.fake.onJson("POST", "/api/auth/register", 400, R"({"error":"Email занят"})");
    c.type("Email", "a@b.c");
    c.type("Пароль", "pw");
    QTest::keyClick(c.field("Пароль"), Qt::Key_Return);
    QVERIFY(c.screen()->busy());
    // Key_Return is the main key and Key_Enter the one on the keypad; both must work.
    QTest::keyClick(c.field("Пароль"), Qt::Key_Enter);
    QTRY_COMPARE(c.fake.requestsTo("POST", "/api/auth/login").size(), 2);
    QTRY_VERIFY(!c.screen()->busy());
    // Waiting 350 ms exceeds the 300 ms delay of the answers, so a late sign-in toast cannot
    // replace the registration toast checked at the end.
    QTest::qWait(350); // both sign-in answers are in

    c.click("Регистрация");
    c.type("Имя (логин)", "ivan");
    c.field("Пароль")->setFocus();
    QTest::keyClick(c.field("Пароль"), Qt::Key_Return);
    QTRY_COMPARE(c.fake.requestsTo("POST", "/api/auth/register").size(), 1);
    // A toast from the refused sign-ins may still be showing, so the wait is for the message and
    // not merely for a toast.
    QTRY_COMPARE(c.toast()->message(), QStringLiteral("Email занят"));
}

void TestLoginScreen::enterElsewhereDoesNothing() {
    Client c;
    c.type("Email", "a@b.c");
    c.type("Пароль", "pw");
    QTest::keyClick(c.field("Email"), Qt::Key_Return);
    c.click("Регистрация");
    c.type("Имя (логин)", "ivan");
    QTest::keyClick(c.field("Имя (логин)"), Qt::Key_Return);
    QTest::keyClick(c.field("Никнейм (как вас видят другие)"), Qt::Key_Return);
    // Leaves time for an unwanted request to show up before its absence is checked.
    QTest::qWait(100);
    QVERIFY(!c.screen()->busy());
    QVERIFY(!c.toast());
    QCOMPARE(c.fake.requests().size(), 0);
}

void TestLoginScreen::refusalShowsServiceErrorAndKeepsEverything() {
    Client c;
    c.fake.onJson("POST", "/api/auth/register", 409,
                  R"({"error":"Пользователь с таким email уже существует"})");
    c.click("Регистрация");
    c.type("Имя (логин)", "ivan");
    c.type("Email", "a@b.c");
    c.type("Пароль", "pw");
    QTest::mouseClick(c.mainButton(), Qt::LeftButton);
    QTRY_VERIFY(c.toast());
    QCOMPARE(c.toast()->message(), QStringLiteral("Пользователь с таким email уже существует"));
    QCOMPARE(c.toast()->background().rgba(), errorAt85());
    QTRY_VERIFY(!c.screen()->busy());
    QVERIFY(!c.screen()->isLogin());
    QCOMPARE(c.field("Имя (логин)")->text(), QStringLiteral("ivan"));
    QCOMPARE(c.field("Email")->text(), QStringLiteral("a@b.c"));
    QCOMPARE(c.field("Пароль")->text(), QStringLiteral("pw"));
    // Still one screen on the stack and no user: a refusal neither navigates nor signs anyone in.
    QCOMPARE(c.root.navigator().depth(), 1);
    QVERIFY(!c.auth.user());
}

void TestLoginScreen::otherFailureShowsItsDescription() {
    Client c;
    // The body is HTML and has no "error" text to show, so the toast must fall back on the
    // description of the failure itself.
    c.fake.on("POST", "/api/auth/login",
              {.status = 502,
               .headers = {{"Content-Type", "text/html"}},
               .body = "<html>Bad gateway</html>"});
    // What the transport reports for this answer, whatever its wording.
    QString expected;
    // The coroutine starts at once and finishes while the event loop runs, writing to expected by
    // reference. That string must therefore stay in scope until the wait below has ended.
    failureOf(c.api, expected);
    QTRY_VERIFY(!expected.isEmpty());
    // Removes the request made by the probe, so that the record starts afresh for the click.
    c.fake.clearRequests();
    c.type("Email", "a@b.c");
    c.type("Пароль", "pw");
    QTest::mouseClick(c.mainButton(), Qt::LeftButton);
    QTRY_VERIFY(c.toast());
    QCOMPARE(c.toast()->message(), expected);
    QCOMPARE(c.toast()->background().rgba(), errorAt85());
    QTRY_VERIFY(!c.screen()->busy());
}

void TestLoginScreen::successLeavesOnlyHomeScreen() {
    Client c;
    c.fake.onJson("POST", "/api/auth/login", 200, signedIn("tok-42"));
    // A QPointer becomes null when its object is destroyed, which lets the test see the old screen
    // really go away.
    QPointer<LoginScreen> login = c.screen();
    c.type("Email", "a@b.c");
    c.type("Пароль", "pw");
    QTest::mouseClick(c.mainButton(), Qt::LeftButton);
    QTRY_VERIFY(qobject_cast<HomeScreen*>(c.root.navigator().top()));
    QCOMPARE(c.root.navigator().depth(), 1);
    // The login screen must be destroyed and not just covered. The retry allows for a deletion
    // that happens later in the event loop.
    QTRY_VERIFY(login.isNull());
    // Exactly one home screen was built.
    QTest::qWait(20);
    QCOMPARE(c.root.findChildren<HomeScreen*>().size(), 1);
    QVERIFY(c.auth.user());
    // The token from the answer must have reached the ApiClient. Comparing optionals keeps "no
    // token" apart from an empty one.
    QCOMPARE(c.api.token(), std::optional<QString>(QStringLiteral("tok-42")));
    QVERIFY(!c.toast());
}

void TestLoginScreen::screenGoneBeforeAnswerIsHarmless() {
    Client c;
    c.fake.on("POST", "/api/auth/login", delayed(401, R"({"error":"late"})", 200));
    c.type("Email", "a@b.c");
    c.type("Пароль", "pw");
    QPointer<LoginScreen> login = c.screen();
    QTest::mouseClick(c.mainButton(), Qt::LeftButton);
    QVERIFY(login->busy());
    // Replaces the login screen by a plain widget while its request is still waiting for the
    // answer.
    c.root.navigator().replaceAll(new QWidget);
    QTRY_VERIFY(login.isNull());
    QTRY_COMPARE(c.fake.requestsTo("POST", "/api/auth/login").size(), 1);
    // The wait of 400 ms is longer than the 200 ms delay, so the late refusal arrives with the
    // screen already destroyed. It must neither crash nor raise a toast.
    QTest::qWait(400);
    QVERIFY(!c.toast());
}

void TestLoginScreen::restylesOnThemeToggleKeepingState() {
    Client c;
    c.click("Регистрация");
    c.type("Имя (логин)", "ivan");
    QPointer<LoginScreen> screen = c.screen();
    QWidget* card = screen->findChild<QWidget*>(QStringLiteral("loginCard"));
    QVERIFY(card);
    QCOMPARE(ui::pixel(card, QPoint(card->width() / 2, 8)).name(), Palette::dark().panel.name());
    c.root.theme().toggle();
    // The same object must still be on top: the screen is restyled in place, which is how the tab
    // and the typed text survive.
    QCOMPARE(c.screen(), screen.data());
    // Pixels are sampled only after the animation has ended, since a frame taken during it need
    // not show the final colours.
    QTRY_VERIFY(!c.root.themeAnimation());
    QCOMPARE(ui::pixel(card, QPoint(card->width() / 2, 8)).name(), Palette::light().panel.name());
    QCOMPARE(ui::pixel(screen, QPoint(2, 2)).name(), Palette::light().pageBackground.name());
    QCOMPARE(ui::pixel(c.button("Регистрация"), QPoint(12, 20)).name(),
             Palette::light().accent.name());
    QVERIFY(!c.screen()->isLogin());
    QCOMPARE(c.field("Имя (логин)")->text(), QStringLiteral("ivan"));
}

void TestLoginScreen::cardIsCentredAndAtMost420Wide() {
    Client c;
    QWidget* card = c.screen()->findChild<QWidget*>(QStringLiteral("loginCard"));
    QVERIFY(card);
    c.root.resize(1200, 800);
    QTRY_COMPARE(card->width(), 420);
    const QRect box(card->mapTo(&c.root, QPoint()), card->size());
    // QRect::center() rounds down: a card from 390 to 809 has its centre at 599, while half of
    // 1200 is 600. The tolerance covers that rounding.
    QVERIFY(qAbs(box.center().x() - c.root.width() / 2) <= 1);
    QVERIFY(qAbs(box.center().y() - c.root.height() / 2) <= 2);
    // Corner pixels: page background outside, card fill inside, border tinted by the accent.
    QCOMPARE(ui::pixel(c.screen(), QPoint(5, 5)).name(), Palette::dark().pageBackground.name());
    // A window narrower than the 420 limit forces the card to shrink, but it must keep at least
    // 280.
    c.root.resize(400, 600);
    QTRY_VERIFY(card->width() < 420);
    QVERIFY(card->width() >= 280);
}

// A keyboard user walks the screen with Tab alone and switches to registration with Space.
void TestLoginScreen::tabReachesEveryControl() {
    Client c;
    c.root.activateWindow();
    // Keys sent to a window reach the focused widget only while that window is active.
    QVERIFY(QTest::qWaitForWindowActive(&c.root));
    c.field("Email")->setFocus(Qt::TabFocusReason);
    QStringList reached;
    // Twelve presses for six expected controls leave room for going round more than once. Only the
    // set of names is checked, not their order.
    for (int i = 0; i < 12; ++i) {
        // The key goes to the window and not to a chosen widget, so Qt itself decides where the
        // focus moves.
        ui::inLoop([&] { QTest::keyClick(c.root.windowHandle(), Qt::Key_Tab); });
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        if (!reached.contains(focus->accessibleName()))
            reached << focus->accessibleName();
    }
    for (const char* name : {"Вход", "Регистрация", "Email", "Пароль", "Показать пароль", "Войти"})
        QVERIFY2(reached.contains(QString::fromUtf8(name)), qPrintable(reached.join(" | ")));

    // This ends because the check above has shown that Tab reaches the registration tab.
    while (QApplication::focusWidget()->accessibleName() != QStringLiteral("Регистрация"))
        ui::inLoop([&] { QTest::keyClick(c.root.windowHandle(), Qt::Key_Tab); });
    ui::inLoop([&] { QTest::keyClick(c.root.windowHandle(), Qt::Key_Space); });
    QVERIFY(!c.screen()->isLogin());
    QVERIFY(c.button("Зарегистрироваться"));
}

QTEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
