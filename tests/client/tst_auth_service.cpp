/*
 * Runs AuthService against a fake HTTP service and checks what each operation leaves behind: the
 * requests sent, the token in memory and in the store, the current user and the number of changed
 * signals. A test calls start() to build the client, the service and the spy, and often signIn()
 * to begin from a signed-in state with empty records. Replies are registered on the fake before
 * the operation that needs them. Where the way an operation ends matters, outcome() turns it into
 * a string to compare. QTest calls init() and cleanup() around each test and data row, so the
 * objects are fresh every time.
 */
#include "services/api_client.h"
#include "services/auth_service.h"
#include "support/client_fixture.h"
#include "support/fake_service.h"
#include "support/memory_token_store.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

namespace {

// How an operation ended: "ok", "refused:<message>" or "failed:<kind>".
template <typename T> QString outcome(QCoro::Task<T> task) {
    QString result;
    // The captures live in the temporary closure, not in the coroutine. They stay valid because
    // waitFor() blocks inside the same full expression until the task ends; keeping the task and
    // awaiting it later would leave them dangling.
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            // The returned value is dropped, which lets the same helper take tasks with and
            // without a result.
            co_await std::move(task);
            result = QString::fromLatin1("ok");
        } catch (const ApiException& e) {
            result = QString::fromLatin1("refused:") + e.message();
        } catch (const ApiFailure& e) {
            result = QString::fromLatin1("failed:") + QString::number(int(e.kind()));
        }
    }());
    return result;
}

// Built from the enum value just as outcome() does it, so the two still match if the kinds are
// renumbered.
const QString kMalformed = QStringLiteral("failed:%1").arg(int(ApiFailure::Kind::Malformed));

const QByteArray kUser = R"({"id":"u1","name":"ivan","username":"Ваня","email":"i@x.ru"})";

// Both arguments are pasted in as raw JSON, so a text token must bring its own quotes: R"("tok")"
// gives "token":"tok", while null or 12345 gives a JSON null or number.
QByteArray answer(const QByteArray& token, const QByteArray& user) {
    return "{\"token\":" + token + ",\"user\":" + user + "}";
}

// QCOMPARE wants the same type on both sides, so expected tokens are wrapped in an optional to
// match token() and the store.
std::optional<QString> some(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

// The helpers stand above the slots section because QTest would run an argument-free private slot
// as a test of its own.
class TestAuthService : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeService> _fake;
    // Provides the ApiClient (api) that the service works through and the token store (store)
    // whose writes the tests inspect.
    std::unique_ptr<ServiceLink> _link;
    AuthService* _auth = nullptr;
    QSignalSpy* _changed = nullptr;

    // Call this once per test, after init() has made the fake: the raw pointers are overwritten
    // without being deleted. The first timeout limits ordinary requests, the second the form
    // upload used for avatars.
    void start(std::optional<QString> storedToken,
               ApiClient::Timeouts timeouts = ApiClient::Timeouts{1000, 3000}) {
        _link = std::make_unique<ServiceLink>(_fake->origin(), std::move(storedToken), timeouts);
        _auth = new AuthService(_link->api);
        _changed = new QSignalSpy(_auth, &AuthService::changed);
    }

    // Signs in as kUser with the token "tok", then forgets the requests and signals.
    void signIn() {
        // This reply stays registered after signIn(). A test that logs in again must register its
        // own for the same path, as answerWithoutUsableUser() does.
        _fake->onJson("POST", "/api/auth/login", 200, answer(R"("tok")", kUser));
        QCOMPARE(outcome(_auth->login("i@x.ru", "pw")), QString("ok"));
        QVERIFY(_auth->user());
        // Clearing all three records lets a test count from zero: one request or one signal
        // afterwards belongs to the operation under test.
        _fake->clearRequests();
        _changed->clear();
        _link->store.writes.clear();
    }

    Json body(const FakeService::Request& request) {
        return Json::parse(request.body.toStdString());
    }

private Q_SLOTS:
    void init() { _fake = std::make_unique<FakeService>(); }
    void cleanup() {
        // Goes in reverse order of creation: the spy watches the service, the service uses the
        // link's api, and the link was built on the fake's origin. Deleting null is harmless if a
        // test ended before start().
        delete _changed;
        delete _auth;
        _link.reset();
        _fake.reset();
        // Without this, a following test that never reached start() would have cleanup() delete
        // the same objects twice.
        _changed = nullptr;
        _auth = nullptr;
    }

    void initWithoutTokenSendsNothing() {
        start(std::nullopt);
        QCoro::waitFor(_auth->init());
        // Keeps the event loop running for a moment, so that a request sent without being awaited
        // would reach the fake before the list is checked.
        QTest::qWait(20);
        QVERIFY(_fake->requests().isEmpty());
        QVERIFY(!_auth->user());
        QCOMPARE(_changed->count(), 0);
    }

    void initRestoresTheSession() {
        start(some("tok"));
        _fake->onJson("GET", "/api/users/me", 200, "{\"user\":" + kUser + "}");
        QCoro::waitFor(_auth->init());
        QCOMPARE(_fake->requests().size(), 1);
        QCOMPARE(_fake->requests()[0].header("Authorization"), QByteArray("Bearer tok"));
        QVERIFY(_auth->user());
        QCOMPARE(_auth->user()->id, QString("u1"));
        // The nickname wins over the name: kUser has both "Ваня" and "ivan".
        QCOMPARE(_auth->user()->displayName(), QString("Ваня"));
        QCOMPARE(_changed->count(), 1);
    }

    // The rows fail at different depths: the status, a missing or null user, a user of the wrong
    // type, a bad field inside it, and an answer that is no object at all.
    void initThatCannotRestore_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("refused token") << 401 << QByteArray(R"({"error":"Unauthorized"})");
        QTest::newRow("no user") << 200 << QByteArray("{}");
        QTest::newRow("null user") << 200 << QByteArray(R"({"user":null})");
        QTest::newRow("user not an object") << 200 << QByteArray(R"({"user":"u1"})");
        QTest::newRow("malformed user") << 200 << QByteArray(R"({"user":{"id":7}})");
        QTest::newRow("malformed answer") << 200 << QByteArray("[]");
        QTest::newRow("server error") << 500 << QByteArray("{}");
    }
    void initThatCannotRestore() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        start(some("tok"));
        _fake->onJson("GET", "/api/users/me", status, body);
        // Awaited without outcome(), as init() is expected to keep these failures to itself; an
        // exception escaping here would not be caught by the test.
        QCoro::waitFor(_auth->init());
        QCOMPARE(_fake->requests().size(), 1);
        QVERIFY(!_auth->user());
        QCOMPARE(_changed->count(), 0);
        // The token stays, in memory and in storage.
        QCOMPARE(_link->api.token(), some("tok"));
        QCOMPARE(_link->store.stored, some("tok"));
        // The stored value alone could not reveal a rewrite with the same token; the empty write
        // log does.
        QVERIFY(_link->store.writes.isEmpty());
    }

    void initSwallowsATimeout() {
        start(some("tok"), ApiClient::Timeouts{100, 3000});
        // The answer is valid but comes after 1000 ms against a limit of 100. If the limit did not
        // apply, the user would be set and the test would fail.
        _fake->onJson("GET", "/api/users/me", 200, "{\"user\":" + kUser + "}", 1000);
        QCoro::waitFor(_auth->init());
        QVERIFY(!_auth->user());
        QCOMPARE(_changed->count(), 0);
    }

    void loginSetsTokenAndUser() {
        start(std::nullopt);
        _fake->onJson("POST", "/api/auth/login", 200, answer(R"("new-tok")", kUser));
        std::optional<UserModel> result;
        // Runs its own coroutine instead of outcome(), because the returned user is needed here.
        QCoro::waitFor(
            [&]() -> QCoro::Task<void> { result = co_await _auth->login("i@x.ru", "p a s s"); }());
        QVERIFY(result);
        QCOMPARE(result->id, QString("u1"));
        QCOMPARE(_auth->user()->email, QString("i@x.ru"));
        QCOMPARE(_changed->count(), 1);
        QCOMPARE(_link->api.token(), some("new-tok"));
        QCOMPARE(_link->store.writes, QList<std::optional<QString>>{some("new-tok")});

        const auto request = _fake->requests().last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QString("/api/auth/login"));
        // Compared byte for byte, so the key order counts as well, and the spaces in the password
        // must arrive untouched.
        QCOMPARE(request.body, QByteArray(R"({"email":"i@x.ru","password":"p a s s"})"));
        QVERIFY(!request.headers.contains("authorization"));
    }

    void loginRefusedChangesNothing() {
        start(some("old"));
        // Loads the stored token into the client without going through AuthService::init(), so
        // there is a token to lose but no user and no request for one.
        QCoro::waitFor(_link->api.init());
        _fake->onJson("POST", "/api/auth/login", 401, R"({"error":"Неверный email или пароль"})");
        QCOMPARE(outcome(_auth->login("i@x.ru", "bad")),
                 QString("refused:Неверный email или пароль"));
        QVERIFY(!_auth->user());
        QCOMPARE(_changed->count(), 0);
        QCOMPARE(_link->api.token(), some("old"));
        QVERIFY(_link->store.writes.isEmpty());
    }

    void answerWithoutTokenClearsIt() {
        start(some("old"));
        QCoro::waitFor(_link->api.init());
        _fake->onJson("POST", "/api/auth/login", 200, "{\"user\":" + kUser + "}");
        QCOMPARE(outcome(_auth->login("i@x.ru", "pw")), QString("ok"));
        QVERIFY(_auth->user());
        QCOMPARE(_changed->count(), 1);
        // The answer replaces the token even when it has none: the user is signed in, yet "old" is
        // gone from memory and an empty value is written to the store.
        QVERIFY(!_link->api.isLogged());
        QCOMPARE(_link->store.writes, QList<std::optional<QString>>{std::nullopt});
    }

    void answerWithNullTokenClearsIt() {
        start(some("old"));
        QCoro::waitFor(_link->api.init());
        _fake->onJson("POST", "/api/auth/login", 200, answer("null", kUser));
        QCOMPARE(outcome(_auth->login("i@x.ru", "pw")), QString("ok"));
        QVERIFY(!_link->api.isLogged());
        QCOMPARE(_changed->count(), 1);
    }

    void answerWithoutUsableUser_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no user") << QByteArray(R"({"token":"new"})");
        QTest::newRow("null user") << answer(R"("new")", "null");
        QTest::newRow("user as text") << answer(R"("new")", R"("u1")");
        QTest::newRow("malformed user") << answer(R"("new")", R"({"id":1})");
    }
    void answerWithoutUsableUser() {
        QFETCH(QByteArray, body);
        start(std::nullopt);
        // Signing in first gives an earlier user, u1, to keep and an earlier token, "tok", to be
        // replaced. The token and the user are thus not taken over as one unit.
        signIn();
        _fake->onJson("POST", "/api/auth/login", 200, body);
        QCOMPARE(outcome(_auth->login("other@x.ru", "pw")), kMalformed);
        // The token is replaced, the user is not, and nobody is told.
        QCOMPARE(_link->api.token(), some("new"));
        QCOMPARE(_auth->user()->id, QString("u1"));
        QCOMPARE(_changed->count(), 0);
    }

    void tokenOfWrongTypeIsMalformed() {
        start(some("old"));
        QCoro::waitFor(_link->api.init());
        // Unlike an unusable user, an unusable token stops the login before anything changes: the
        // old token stays and the valid user beside it is not taken.
        _fake->onJson("POST", "/api/auth/login", 200, answer("12345", kUser));
        QCOMPARE(outcome(_auth->login("i@x.ru", "pw")), kMalformed);
        QCOMPARE(_link->api.token(), some("old"));
        QVERIFY(!_auth->user());
        QCOMPARE(_changed->count(), 0);
    }

    void registerBody_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QByteArray>("expected");
        // A null nickname leaves the username key out altogether instead of sending it empty.
        QTest::newRow("no nickname")
            << QString() << QByteArray(R"({"name":"ivan","email":"i@x.ru","password":"pw"})");
        QTest::newRow("with nickname")
            << QString("Ваня")
            << QByteArray(R"({"name":"ivan","email":"i@x.ru","password":"pw","username":"Ваня"})");
    }
    void registerBody() {
        QFETCH(QString, username);
        QFETCH(QByteArray, expected);
        start(std::nullopt);
        _fake->onJson("POST", "/api/auth/register", 200, answer(R"("tok")", kUser));
        // The arguments go email, name, password, nickname, while the body starts with the name.
        // All are strings, so the compiler would not notice a swap.
        QCOMPARE(outcome(_auth->registerUser("i@x.ru", "ivan", "pw", username)), QString("ok"));
        QCOMPARE(_fake->requests().last().path, QString("/api/auth/register"));
        QCOMPARE(_fake->requests().last().body, expected);
        QCOMPARE(_link->api.token(), some("tok"));
        QCOMPARE(_auth->user()->id, QString("u1"));
        QCOMPARE(_changed->count(), 1);
    }

    void registerRefused() {
        start(std::nullopt);
        _fake->onJson("POST", "/api/auth/register", 409, R"({"error":"Email уже занят"})");
        QCOMPARE(outcome(_auth->registerUser("i@x.ru", "ivan", "pw", "")),
                 QString("refused:Email уже занят"));
        QVERIFY(!_auth->user());
        QVERIFY(!_link->api.isLogged());
        QCOMPARE(_changed->count(), 0);
    }

    void logoutWithoutUserNotifies() {
        start(std::nullopt);
        QCoro::waitFor(_auth->logout());
        // Signing out notifies even when nobody was signed in. With no token held, there is no
        // session to end and nothing is sent.
        QCOMPARE(_changed->count(), 1);
        QTest::qWait(20);
        QVERIFY(_fake->requests().isEmpty());
    }

    void logoutEndsTheSessionOnTheService_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("service ends it") << 200 << 0;
        QTest::newRow("service without the endpoint") << 404 << 0;
        QTest::newRow("service that refuses") << 500 << 0;
        // The delay of 400 is twice the ordinary limit of 200 set in the test, so the client gives
        // up before the answer comes.
        QTest::newRow("answer after the time-out") << 200 << 400;
    }
    void logoutEndsTheSessionOnTheService() {
        QFETCH(int, status);
        QFETCH(int, delayMs);
        start(std::nullopt, ApiClient::Timeouts{200, 600});
        signIn();
        _fake->onJson("POST", "/api/auth/logout", status, R"({"ok":true})", delayMs);
        QCoro::waitFor(_auth->logout());
        // Signed out at once, whatever the service answers, or before it does.
        QVERIFY(!_auth->user());
        QVERIFY(!_link->api.isLogged());
        QCOMPARE(_link->store.writes, QList<std::optional<QString>>{std::nullopt});
        QCOMPARE(_changed->count(), 1);
        // logout() may return before its request has reached the fake, so the size is polled
        // instead of being read once.
        QTRY_COMPARE(_fake->requests().size(), 1);
        const FakeService::Request request = _fake->requests().front();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QStringLiteral("/api/auth/logout"));
        // The request still carries the old token although the client has already forgotten it by
        // the time logout() returns.
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
        // Waits beyond the answer, 500 ms in the slowest row, to show that a late reply or a
        // time-out brings no second signal, no token and no repeated request.
        QTest::qWait(delayMs + 100);
        QCOMPARE(_changed->count(), 1);
        QVERIFY(!_link->api.isLogged());
        QCOMPARE(_fake->requests().size(), 1);
    }

    void updateWhileSignedOutSendsNothing() {
        start(some("tok"));
        // There is a token but no user. The update is skipped because of the missing user, and
        // this counts as success, not as an error.
        QCoro::waitFor(_link->api.init());
        QCOMPARE(outcome(_auth->saveProfile({std::nullopt, std::nullopt, QString("x")})),
                 QString("ok"));
        QCOMPARE(outcome(_auth->setAvatar("\xff\xd8")), QString("ok"));
        QTest::qWait(20);
        QVERIFY(_fake->requests().isEmpty());
        QCOMPARE(_changed->count(), 0);
    }

    // Against kUser ("ivan", nickname "Ваня", no status): "-" leaves a field out.
    void saveSendsChangedFieldsThenReloadsOnce_data() {
        // The traffic column lists the expected requests in order: one PUT per changed field,
        // username then name then status, and a single GET after the last.
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("traffic");
        QTest::newRow("all three")
            << "Петя"
            << "petr"
            << "тут"
            << QStringList{R"(PUT {"username":"Петя"})", R"(PUT {"name":"petr"})",
                           R"(PUT {"status":"тут"})", "GET me"};
        // "Ваня" equals the current nickname, and an empty status equals having none, so the name
        // is the one field left to send.
        QTest::newRow("unchanged ones left out")
            << "Ваня"
            << "petr"
            << "" << QStringList{R"(PUT {"name":"petr"})", "GET me"};
        QTest::newRow("status alone") << "-"
                                      << "-"
                                      << "тут" << QStringList{R"(PUT {"status":"тут"})", "GET me"};
        QTest::newRow("nothing changed") << "Ваня"
                                         << "ivan"
                                         << "-" << QStringList();
    }
    void saveSendsChangedFieldsThenReloadsOnce() {
        QFETCH(QString, username);
        QFETCH(QString, name);
        QFETCH(QString, status);
        QFETCH(QStringList, traffic);
        start(std::nullopt);
        signIn();
        _fake->onJson("PUT", "/api/users/profile", 200, R"({"ignored":true})");
        _fake->onJson("GET", "/api/users/me", 200,
                      R"({"user":{"id":"u1","name":"petr","status":"тут"}})");
        // An empty string stays a real value here; just "-" becomes an absent field.
        const auto given = [](const QString& v) {
            return v == "-" ? std::nullopt : std::optional<QString>(v);
        };
        QCOMPARE(outcome(_auth->saveProfile({given(username), given(name), given(status)})),
                 QString("ok"));
        QStringList seen;
        for (const FakeService::Request& r : _fake->requests()) {
            if (r.method == "GET") {
                seen << "GET me";
                QCOMPARE(r.path, QString("/api/users/me"));
                continue;
            }
            seen << "PUT " + QString::fromUtf8(r.body);
            QCOMPARE(r.path, QString("/api/users/profile"));
            QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok"));
        }
        QCOMPARE(seen, traffic);
        // The signal belongs to the reload, so three saved fields still give one, and a save that
        // sends nothing gives none.
        QCOMPARE(_changed->count(), traffic.isEmpty() ? 0 : 1);
        // The GET reply says "petr" in all rows, even where just the status was sent. Seeing that
        // name proves the user was read back and not patched locally.
        QCOMPARE(_auth->user()->name, QString(traffic.isEmpty() ? "ivan" : "petr"));
    }

    void avatarSendsFormWithLongTimeout() {
        start(std::nullopt, ApiClient::Timeouts{150, 3000});
        signIn();
        // Slower than the ordinary limit, within the form upload's.
        _fake->onJson("PUT", "/api/users/profile", 200, "{}", 400);
        _fake->onJson("GET", "/api/users/me", 200,
                      R"({"user":{"id":"u1","avatar_url":"data:image/jpeg;base64,/9j+"}})");
        QCOMPARE(outcome(_auth->setAvatar("\xff\xd8\xfe")), QString("ok"));
        QCOMPARE(_fake->requests().size(), 2);
        const auto put = _fake->requests()[0];
        QCOMPARE(put.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The bytes ff d8 fe become "/9j+" in base64, which contains both characters that need
        // care: the slash turns into %2F and the plus into %2B. A bare plus would be read as a
        // space in a form.
        QCOMPARE(put.body, QByteArray("avatar_url=data%3Aimage%2Fjpeg%3Bbase64%2C%2F9j%2B"));
        QCOMPARE(_auth->user()->avatarUrl, some("data:image/jpeg;base64,/9j+"));
        QCOMPARE(_changed->count(), 1);
    }

    void firstRefusalEndsTheSaveWithoutReload() {
        start(std::nullopt);
        signIn();
        _fake->onJson("PUT", "/api/users/profile", 400, R"({"error":"Имя занято"})");
        // The nickname goes first and is refused, so the name is never tried. Nothing was saved,
        // hence no GET and no signal.
        QCOMPARE(outcome(_auth->saveProfile({QString("Петя"), QString("petr"), std::nullopt})),
                 QString("refused:Имя занято"));
        QTest::qWait(20);
        QCOMPARE(_fake->requests().size(), 1);
        QCOMPARE(_changed->count(), 0);
        QCOMPARE(_auth->user()->id, QString("u1"));
    }

    void refusalAfterASavedFieldReadsItBack() {
        start(std::nullopt);
        signIn();
        // The first PUT succeeds and the second is refused, so the nickname is saved, the name is
        // not, and the status is never sent. With the GET that makes three requests, and the
        // caller still gets the refusal.
        _fake->onSequence("PUT", "/api/users/profile",
                          {{200, {}, "{}"}, {400, {}, R"({"error":"Имя занято"})"}});
        _fake->onJson("GET", "/api/users/me", 200,
                      R"({"user":{"id":"u1","name":"ivan","username":"Петя"}})");
        QCOMPARE(outcome(_auth->saveProfile({QString("Петя"), QString("petr"), QString("тут")})),
                 QString("refused:Имя занято"));
        QCOMPARE(_fake->requests().size(), 3);
        QCOMPARE(_fake->requests()[2].path, QString("/api/users/me"));
        QCOMPARE(_auth->user()->username, some("Петя"));
        QCOMPARE(_changed->count(), 1);
    }

    void failedReloadAfterUpdateIsSilent() {
        start(std::nullopt);
        signIn();
        _fake->onJson("PUT", "/api/users/profile", 200, "{}");
        _fake->onJson("GET", "/api/users/me", 500, "{}");
        // The save itself worked, so the outcome is "ok" although reading back fails. The user in
        // memory keeps the old name "ivan" and no signal is sent.
        QCOMPARE(outcome(_auth->saveProfile({std::nullopt, QString("petr"), std::nullopt})),
                 QString("ok"));
        QCOMPARE(_fake->requests().size(), 2);
        QCOMPARE(_changed->count(), 0);
        QCOMPARE(_auth->user()->name, QString("ivan"));
    }
};

// Creates a QCoreApplication, which gives the event loop that waitFor() and qWait() need without
// requiring a display.
QTEST_GUILESS_MAIN(TestAuthService)
#include "tst_auth_service.moc"
