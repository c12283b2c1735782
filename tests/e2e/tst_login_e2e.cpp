/*
 * Runs the client's sign-up, sign-out and sign-in through the visible widgets against a real
 * server process. Each start of the client is a `ClientRun` over a token store that the test owns,
 * so a restart is played by destroying one run and building another on the same store. What
 * carries over between runs is therefore the store on this side and the accounts on the server,
 * which both tests share. The tests use different logins and emails, so neither depends on the
 * other's account.
 */
#include "app/app_setup.h"
#include "app/navigator.h"
#include "app/vesk_app.h"
#include "screens/home/home_rail.h"
#include "screens/home/rail_button.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "support/memory_token_store.h"
#include "support/server_process.h"
#include "support/ui_find.h"
#include "utils/toast.h"
#include "widgets/confirm_dialog.h"

#include <QTest>

namespace {

// One start of the client against the server: its ApiClient and AuthService over the
// given token store, session restored, then the root window.
struct ClientRun {
    // Declaration order matters: `auth` is built on `api`, and `root` on `auth`. Destruction runs
    // the other way, so the window goes before the services it uses.
    ApiClient api;
    AuthService auth{api};
    std::unique_ptr<VeskApp> root;

    ClientRun(const QString& origin, MemoryTokenStore& store) : api(origin, &store) {
        // Waits for the restore to finish before the window is built, so the first screen already
        // reflects whether there is a session. `store` is passed by address and must outlive this
        // object.
        QCoro::waitFor(auth.init());
        root = std::make_unique<VeskApp>(auth);
        root->show();
    }

    QWidget* top() const { return root->navigator().top(); }
    void type(const QString& field, const QString& text) const {
        QLineEdit* edit = ui::field(root.get(), field);
        // On failure this reports the field's label and returns from `type()` alone; the calling
        // test carries on.
        QVERIFY2(edit, qPrintable(field));
        edit->setFocus();
        ui::typeText(edit, text);
    }
    void click(const QString& name) const {
        QAbstractButton* button = ui::button(root.get(), name);
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The home screen is shown for the user with this display name, its own avatar on the rail.
    bool isHomeOf(const QString& name) const {
        // The cast yields null on another screen and the chain stops there, so this can be polled
        // while the login screen is still up.
        auto* home = qobject_cast<HomeScreen*>(top());
        return home && auth.user() && auth.user()->displayName() == name &&
               home->rail()->ownAvatar()->avatarName() == auth.user()->name;
    }
};

} // namespace

class TestLoginE2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void registerThenRestartRestoresSession();
    void wrongPasswordShowsServerErrorThenSignInWorks();

private:
    std::unique_ptr<ServerProcess> _server;
};

void TestLoginE2e::initTestCase() {
    setupApplication();
    _server = std::make_unique<ServerProcess>();
    QVERIFY2(_server->start(), _server->log().constData());
}

void TestLoginE2e::registerThenRestartRestoresSession() {
    MemoryTokenStore store;
    {
        // The inner scope ends the first client before the second starts, leaving the store as the
        // link between them.
        ClientRun first(_server->origin(), store);
        QVERIFY(qobject_cast<LoginScreen*>(first.top()));
        first.click("Регистрация");
        first.type("Никнейм (как вас видят другие)", "Ваня");
        first.type("Имя (логин)", "ivan");
        first.type("Email", "ivan@example.com");
        first.type("Пароль", "correct horse");
        first.click("Зарегистрироваться");
        QTRY_VERIFY_WITH_TIMEOUT(first.isHomeOf(QStringLiteral("Ваня")), 10000);
        // Depth 1 means home took the login screen's place instead of being stacked on it.
        QCOMPARE(first.root->navigator().depth(), 1);
        QVERIFY(store.stored.has_value());
    }

    // The next start: a new client over the same token store goes straight home.
    ClientRun second(_server->origin(), store);
    // No polling here, because the constructor has already waited for the session.
    QVERIFY(second.auth.user());
    QCOMPARE(second.auth.user()->email, QStringLiteral("ivan@example.com"));
    QVERIFY(qobject_cast<HomeScreen*>(second.top()));
    QVERIFY(second.isHomeOf(QStringLiteral("Ваня")));
    QCOMPARE(second.root->navigator().depth(), 1);
}

void TestLoginE2e::wrongPasswordShowsServerErrorThenSignInWorks() {
    MemoryTokenStore store;
    {
        ClientRun setup(_server->origin(), store);
        setup.click("Регистрация");
        setup.type("Имя (логин)", "petr");
        setup.type("Email", "petr@example.com");
        setup.type("Пароль", "right one");
        setup.click("Зарегистрироваться");
        // No nickname was typed, so the login "petr" serves as the display name.
        QTRY_VERIFY_WITH_TIMEOUT(setup.isHomeOf(QStringLiteral("petr")), 10000);
        // Sign out: back to the login screen, token gone.
        setup.click("Настройки");
        setup.click("Выйти");
        ConfirmDialog* sure = nullptr;
        QTRY_VERIFY((sure = setup.root->findChild<ConfirmDialog*>()) && sure->isVisible());
        // Looked up inside the dialog because the settings button clicked before it has the same
        // text.
        QTest::mouseClick(ui::button(sure, QStringLiteral("Выйти")), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<LoginScreen*>(setup.top()));
        QCOMPARE(setup.root->navigator().depth(), 1);
        // Polled separately, so the token may be removed a little after the login screen appears.
        QTRY_VERIFY(!store.stored.has_value());
    }

    ClientRun run(_server->origin(), store);
    QVERIFY(qobject_cast<LoginScreen*>(run.top()));
    run.type("Email", "petr@example.com");
    run.type("Пароль", "wrong one");
    run.click("Войти");
    QTRY_VERIFY_WITH_TIMEOUT(Toast::current(run.root.get()), 10000);
    // The wording isn't fixed by the test: it must be non-empty and differ from the text
    // "Заполните поля", which asks to fill in the fields.
    const QString refusal = Toast::current(run.root.get())->message();
    QVERIFY(!refusal.isEmpty());
    QVERIFY(refusal != QStringLiteral("Заполните поля"));
    // The cast relies on the login screen still being on top, as checked after the start. Waiting
    // for `busy()` to end keeps the second attempt from overlapping the first.
    QTRY_VERIFY(!static_cast<LoginScreen*>(run.top())->busy());
    QVERIFY(!run.auth.user());

    QLineEdit* password = ui::field(run.root.get(), QStringLiteral("Пароль"));
    // The email isn't typed again, so the form has to keep it after a refusal.
    password->clear();
    run.type("Пароль", "right one");
    // Submits with Return this time, covering the keyboard path beside the button used above.
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(run.isHomeOf(QStringLiteral("petr")), 10000);
    QVERIFY(store.stored.has_value());
}

QTEST_MAIN(TestLoginE2e)
#include "tst_login_e2e.moc"
