// A whole session, as a user goes through it, leaves no secret behind: registration, sign
// in and a conversation through the screens, then a restart that resumes from the
// keychain. Neither the client's nor the service's output, nor any file the client writes
// in its (private) home, holds a password or a session token.
#include "app/app_setup.h"
#include "app/navigator.h"
#include "app/vesk_app.h"
#include "platform/keychain_token_store.h"
#include "screens/chat/message_input.h"
#include "screens/chat/message_list_model.h"
#include "screens/chat_screen.h"
#include "screens/home/channel_list.h"
#include "screens/home/home_rail.h"
#include "screens/home/rail_button.h"
#include "screens/home_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "support/memory_token_store.h"
#include "support/server_process.h"
#include "support/ui_find.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kWait = 10000;
const QString kVeraPassword = QStringLiteral("вера-пароль 7431");
const QString kIvanPassword = QStringLiteral("ivan secret 9902");

// Everything the process writes to its standard streams and to Qt's message handler
// while this lives, kept in a file. The streams come back when it goes.
class OutputCapture {
public:
    explicit OutputCapture(const QString& path) : _file(path) {
        _file.open(QIODevice::ReadWrite | QIODevice::Truncate);
        std::fflush(stdout);
        std::fflush(stderr);
        _out = ::dup(STDOUT_FILENO);
        _err = ::dup(STDERR_FILENO);
        ::dup2(_file.handle(), STDOUT_FILENO);
        ::dup2(_file.handle(), STDERR_FILENO);
        s_messages.clear();
        _previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
                s_messages += m.toUtf8() + '\n';
            });
    }
    ~OutputCapture() { stop(); }
    QByteArray stop() {
        if (_out >= 0) {
            qInstallMessageHandler(_previous);
            std::fflush(stdout);
            std::fflush(stderr);
            ::dup2(_out, STDOUT_FILENO);
            ::dup2(_err, STDERR_FILENO);
            ::close(_out);
            ::close(_err);
            _out = _err = -1;
            _file.seek(0);
            _captured = _file.readAll() + s_messages;
        }
        return _captured;
    }

private:
    static inline QByteArray s_messages;
    QFile _file;
    int _out = -1;
    int _err = -1;
    QtMessageHandler _previous = nullptr;
    QByteArray _captured;
};

// One run of the client over the real keychain, as start-up builds it.
struct ClientRun {
    KeychainTokenStore store;
    ApiClient api;
    AuthService auth{api};
    std::unique_ptr<VeskApp> app;

    explicit ClientRun(const QString& origin) : api(origin, &store) {
        QCoro::waitFor(auth.init());
        app = std::make_unique<VeskApp>(auth);
        app->resize(1000, 700);
        app->show();
        app->activateWindow();
    }
    QWidget* top() const { return app->navigator().top(); }
    HomeScreen* home() const { return qobject_cast<HomeScreen*>(app->navigator().pageAt(0)); }
};

void type(QWidget* root, const QString& field, const QString& text) {
    QLineEdit* edit = ui::field(root, field);
    QVERIFY2(edit, qPrintable(field));
    edit->setFocus();
    ui::typeText(edit, text);
}

} // namespace

class TestNoSecretsE2e : public QObject {
    Q_OBJECT
public:
    explicit TestNoSecretsE2e(QString home) : _home(std::move(home)) {}

private Q_SLOTS:
    void initTestCase() { setupApplication(); }
    void wholeSessionLeavesNoSecret();

private:
    QString _home;
};

void TestNoSecretsE2e::wholeSessionLeavesNoSecret() {
    ServerProcess server;
    QVERIFY2(server.start(), server.log().constData());
    QStringList secrets{kVeraPassword, kIvanPassword};
    QByteArray output;
    {
        OutputCapture capture(QDir(_home).filePath("../client-output.txt"));
        // Ваня, the other side of the conversation, over REST only.
        MemoryTokenStore ivanStore;
        ApiClient ivanApi(server.origin(), &ivanStore);
        AuthService ivan(ivanApi);
        DatabaseService ivanDb(ivanApi);
        QCoro::waitFor(ivan.registerUser("ivan@example.com", "ivan", kIvanPassword, "Ваня"));
        QVERIFY(ivanApi.token());
        secrets << *ivanApi.token();

        // Вера registers through the login screen.
        QString veraId;
        {
            ClientRun run(server.origin());
            QWidget* login = run.top();
            ui::clickInLoop(ui::button(login, "Регистрация"));
            type(login, "Никнейм (как вас видят другие)", "Вера");
            type(login, "Имя (логин)", "vera");
            type(login, "Email", "vera@example.com");
            type(login, "Пароль", kVeraPassword);
            ui::clickInLoop(ui::button(login, "Зарегистрироваться"));
            QTRY_VERIFY_WITH_TIMEOUT(run.home() && !run.home()->loading(), kWait);
            QVERIFY(run.api.token());
            secrets << *run.api.token();
            veraId = run.auth.user()->id;
            // Signed out elsewhere: the keychain entry goes.
            run.store.store(std::nullopt);
            QTest::qWait(200);
        }
        QVERIFY(!QCoro::waitFor(ivanDb.createGroup("Клуб", {ivan.user()->id, veraId})).isEmpty());

        // She signs in with her password and writes in the server's channel.
        {
            ClientRun run(server.origin());
            QWidget* login = run.top();
            QVERIFY(ui::field(login, "Email"));
            type(login, "Email", "vera@example.com");
            type(login, "Пароль", kVeraPassword);
            ui::clickInLoop(ui::button(login, "Войти"));
            QTRY_VERIFY_WITH_TIMEOUT(run.home() && !run.home()->loading(), kWait);
            QVERIFY(run.api.token());
            secrets << *run.api.token();
            QCOMPARE(int(run.home()->rail()->groupButtons().size()), 1);
            ui::clickInLoop(run.home()->rail()->groupButtons().first());
            ui::clickInLoop(ui::button(run.home()->channelList(), "общий"));
            QTRY_VERIFY(run.home()->chatScreen());
            ChatScreen* chat = run.home()->chatScreen();
            chat->input()->setFocus();
            ui::typeText(chat->input(), "секретов нет");
            ui::clickInLoop(ui::button(chat, "Отправить"));
            QTRY_COMPARE_WITH_TIMEOUT(int(chat->model()->messageCount()), 1, kWait);
        }

        // Restarted, the client resumes from the keychain and shows the conversation.
        {
            ClientRun run(server.origin());
            QTRY_VERIFY_WITH_TIMEOUT(run.home() && !run.home()->loading(), kWait);
            ui::clickInLoop(run.home()->rail()->groupButtons().first());
            ui::clickInLoop(ui::button(run.home()->channelList(), "общий"));
            QTRY_VERIFY(run.home()->chatScreen());
            QTRY_COMPARE_WITH_TIMEOUT(int(run.home()->chatScreen()->model()->messageCount()), 1,
                                      kWait);
        }
        output = capture.stop();
    }
    server.stop();
    const QByteArray serverOutput = server.log();
    QVERIFY(!serverOutput.isEmpty()); // the service does log; it just logs no secret

    for (const QString& secret : std::as_const(secrets)) {
        const QByteArray bytes = secret.toUtf8();
        QVERIFY2(!output.contains(bytes), "client output holds a secret");
        QVERIFY2(!serverOutput.contains(bytes), "service output holds a secret");
        QDirIterator files(_home, QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QVERIFY2(!path.contains(secret), qPrintable(path));
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            QVERIFY2(!file.readAll().contains(bytes), qPrintable("a secret in " + path));
        }
    }
}

int main(int argc, char** argv) {
    // A private home for everything the client writes, set before anything reads it.
    QTemporaryDir root;
    const QString home = root.filePath("home");
    for (const char* dir : {"home", "home/config", "home/data", "home/cache", "home/state",
                            "home/runtime", "home/tmp"})
        QDir(root.path()).mkpath(QString::fromLatin1(dir));
    QFile::setPermissions(home + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/cache").toUtf8());
    qputenv("XDG_STATE_HOME", (home + "/state").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home + "/runtime").toUtf8());
    qputenv("TMPDIR", (home + "/tmp").toUtf8());
    QApplication app(argc, argv);
    TestNoSecretsE2e test(home);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_no_secrets_e2e.moc"
