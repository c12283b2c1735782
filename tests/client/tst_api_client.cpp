/*
 * Runs ApiClient against a scripted FakeService and checks both ends of each exchange: what the
 * request carried and how its answer was classified. A typical test scripts a reply, drives the
 * call to its end through outcome() or failureOf(), then reads the recorded request with
 * lastRequest(). Replies are scripted before the call is made. Tests of time limits, origins and
 * stored tokens build a second client of their own, mostly on the fixture's service and token
 * store.
 */
#include "services/api_client.h"
#include "services/service_origin.h"
#include "support/client_fixture.h"
#include "support/fake_service.h"
#include "support/memory_token_store.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTest>

namespace {

// How a request ended: "ok:<json>", "refused:<message>" or "failed:<kind>".
QString outcome(QCoro::Task<Json> task) {
    // waitFor() turns the event loop until the coroutine ends, so sockets and timers keep working
    // meanwhile. The captures by reference hold because the lambda lives until that whole
    // expression is done.
    QString result;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            const Json value = co_await std::move(task);
            result = QString::fromLatin1("ok:") + QString::fromStdString(value.dump());
        } catch (const ApiException& e) {
            result = QString::fromLatin1("refused:") + e.message();
        } catch (const ApiFailure& e) {
            result = QString::fromLatin1("failed:") + QString::number(int(e.kind()));
        }
    }());
    return result;
}

// The failure itself, for checks of its description.
std::optional<ApiFailure> failureOf(QCoro::Task<Json> task) {
    // Stays empty both when the call succeeds and when the service refuses it, so a test must
    // check that there is a failure before reading its kind.
    std::optional<ApiFailure> failure;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const ApiFailure& e) {
            failure = e;
        } catch (...) {
        }
    }());
    return failure;
}

// Gives the same text as outcome() does for this kind, so the two can be compared directly.
QString failed(ApiFailure::Kind kind) {
    return QStringLiteral("failed:%1").arg(int(kind));
}

QString refused(const QString& message) {
    return QStringLiteral("refused:") + message;
}

using Headers = QList<QPair<QByteArray, QByteArray>>;

} // namespace

// Qt Test calls init() and cleanup() around each test function and each of its data rows, so
// scripted replies, recorded requests and the token do not carry over from one to the next.
class TestApiClient : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> _svc;

    // POST and PUT send an empty object as their body. Whatever is not GET, POST or PUT goes out
    // as a DELETE, so a new method needs a branch of its own.
    QCoro::Task<Json> call(const QByteArray& method, const QString& path) {
        if (method == "GET")
            return _svc->api.get(path);
        if (method == "POST")
            return _svc->api.post(path, Json::object());
        if (method == "PUT")
            return _svc->api.put(path, Json::object());
        return _svc->api.del(path);
    }

    // With nothing recorded this is a blank request, not a read past the end of the list. A blank
    // one also has no headers and no body, so a test that checks for their absence should first
    // establish that the request arrived.
    FakeService::Request lastRequest() const {
        return _svc->fake.requests().isEmpty() ? FakeService::Request{}
                                               : _svc->fake.requests().last();
    }

private Q_SLOTS:
    void init() {
        // The first limit holds for ordinary calls and the second for form uploads, in
        // milliseconds.
        _svc = std::make_unique<ServiceFixture>(std::nullopt, ApiClient::Timeouts{2000, 4000});
    }
    void cleanup() { _svc.reset(); }

    void headersWithoutToken_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("GET") << QByteArray("GET");
        QTest::newRow("POST") << QByteArray("POST");
        QTest::newRow("PUT") << QByteArray("PUT");
        QTest::newRow("DELETE") << QByteArray("DELETE");
    }
    void headersWithoutToken() {
        QFETCH(QByteArray, method);
        _svc->fake.onJson(method, "/api/x", 200, "{}");
        QCOMPARE(outcome(call(method, "/api/x")), QString("ok:{}"));
        const auto request = lastRequest();
        // Shows that a request was recorded; the check below for a missing header would pass on a
        // blank one too.
        QCOMPARE(request.method, method);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!request.headers.contains("authorization"));
    }

    void headersWithToken_data() { headersWithoutToken_data(); }
    void headersWithToken() {
        QFETCH(QByteArray, method);
        _svc->api.setToken(QStringLiteral("tok-123"));
        QVERIFY(_svc->api.isLogged());
        _svc->fake.onJson(method, "/api/x", 200, "{}");
        QCOMPARE(outcome(call(method, "/api/x")), QString("ok:{}"));
        const auto request = lastRequest();
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-123"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    }

    void getAndDeleteSendNoBody() {
        _svc->fake.onJson("GET", "/api/x", 200, "{}");
        _svc->fake.onJson("DELETE", "/api/x", 200, "{}");
        outcome(_svc->api.get("/api/x"));
        QVERIFY(lastRequest().body.isEmpty());
        outcome(_svc->api.del("/api/x"));
        // Makes sure that the record is the DELETE: the earlier GET has an empty body as well.
        QCOMPARE(lastRequest().method, QByteArray("DELETE"));
        QVERIFY(lastRequest().body.isEmpty());
    }

    void jsonBodyIsUtf8InKeyOrder() {
        _svc->fake.onJson("POST", "/api/messages", 200, "{}");
        Json body = Json::object();
        body["chat_id"] = "a_b";
        body["text"] = "Привет, мир";
        outcome(_svc->api.post("/api/messages", body));
        // Compared byte for byte, so escaped Cyrillic or spaces after the separators would fail
        // here even though the JSON meant the same.
        QCOMPARE(lastRequest().body, QByteArray(R"({"chat_id":"a_b","text":"Привет, мир"})"));
    }

    void queryWithCyrillicAndSpace() {
        _svc->fake.onJson("GET", "/api/users", 200, R"({"users":[]})");
        QCOMPARE(outcome(_svc->api.get("/api/users", {{"q", "Анна Ли"}})),
                 QString(R"(ok:{"users":[]})"));
        const auto request = lastRequest();
        QCOMPARE(request.rawPath, QByteArray("/api/users"));
        // Each Cyrillic letter is two UTF-8 bytes, so "А" becomes %D0%90, and the space becomes a
        // plus sign. The decoded query below shows that the original text can be recovered from
        // this.
        QCOMPARE(request.rawQuery, QByteArray("q=%D0%90%D0%BD%D0%BD%D0%B0+%D0%9B%D0%B8"));
        QCOMPARE(request.query.size(), 1);
        QCOMPARE(request.query[0].second, QString("Анна Ли"));
    }

    void queryReplacesQueryInPath() {
        _svc->fake.onJson("GET", "/api/messages", 200, "{}");
        // The path brings a query of its own. The given parameters take its place and are not
        // merged with it, so old=1 must be gone.
        outcome(
            _svc->api.get("/api/messages?old=1", {{"chat_id", "a_b"}, {"chat_type", "private"}}));
        QCOMPARE(lastRequest().rawQuery, QByteArray("chat_id=a_b&chat_type=private"));
    }

    void queryEmptyValueIsKeyAlone() {
        _svc->fake.onJson("GET", "/api/users", 200, "{}");
        outcome(_svc->api.get("/api/users", {{"q", ""}}));
        // No equals sign follows the key here, unlike in a form body, where an empty value keeps
        // it.
        QCOMPARE(lastRequest().rawQuery, QByteArray("q"));
    }

    void formBodyOfDataUrl() {
        _svc->api.setToken(QStringLiteral("tok"));
        _svc->fake.onJson("PUT", "/api/users/profile", 200, "{}");
        QCOMPARE(outcome(_svc->api.putForm("/api/users/profile",
                                           {{"avatar_url", "data:image/jpeg;base64,/9j+AB=="}})),
                 QString("ok:{}"));
        const auto request = lastRequest();
        QCOMPARE(request.method, QByteArray("PUT"));
        QCOMPARE(request.path, QString("/api/users/profile"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
        // The plus sign of the Base64 text has to travel as %2B: a form decoder reads a bare plus
        // as a space, which would corrupt the picture. The slash and the equals signs are escaped
        // as well.
        QCOMPARE(request.body,
                 QByteArray("avatar_url=data%3Aimage%2Fjpeg%3Bbase64%2C%2F9j%2BAB%3D%3D"));
    }

    void formBodyKeepsEqualsForEmptyValue() {
        _svc->fake.onJson("PUT", "/api/users/profile", 200, "{}");
        outcome(_svc->api.putForm("/api/users/profile", {{"status", "a b"}, {"note", ""}}));
        QCOMPARE(lastRequest().body, QByteArray("status=a+b&note="));
    }

    // Below status 400 a JSON object is a success, whatever its keys. From 400 on, a string under
    // "error" becomes the message of the refusal, a missing or null one gives the default text,
    // and a value of another type is malformed. A body that cannot be read as a JSON object is
    // malformed under either kind of status.
    void answers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        const Headers json; // FakeService default: application/json
        const Headers html{{"Content-Type", "text/html"}};
        const QString malformed = failed(ApiFailure::Kind::Malformed);

        QTest::newRow("200 {}") << 200 << json << QByteArray("{}") << QString("ok:{}");
        QTest::newRow("200 object") << 200 << json << QByteArray(R"({"user":{"id":"u1"}})")
                                    << QString(R"(ok:{"user":{"id":"u1"}})");
        // An empty body is no JSON object, and the status 204 makes no exception.
        QTest::newRow("204 empty") << 204 << json << QByteArray() << malformed;
        QTest::newRow("200 array") << 200 << json << QByteArray("[]") << malformed;
        QTest::newRow("200 string") << 200 << json << QByteArray(R"("ok")") << malformed;
        QTest::newRow("200 not json") << 200 << json << QByteArray("ok") << malformed;
        QTest::newRow("401 error text")
            << 401 << json << QByteArray(R"({"error":"Неверный токен"})")
            << refused("Неверный токен");
        QTest::newRow("500 {}") << 500 << json << QByteArray("{}") << refused("Ошибка");
        QTest::newRow("500 null error")
            << 500 << json << QByteArray(R"({"error":null})") << refused("Ошибка");
        QTest::newRow("502 html") << 502 << html
                                  << QByteArray("<html><body>Bad Gateway</body></html>")
                                  << malformed;
        QTest::newRow("400 numeric error")
            << 400 << json << QByteArray(R"({"error":42})") << malformed;
        QTest::newRow("400 object error")
            << 400 << json << QByteArray(R"({"error":{}})") << malformed;
        // This row and the next fix the boundary: at 399 even a body with an error text is a
        // success, at 400 even {"ok":true} is a refusal.
        QTest::newRow("399 is success")
            << 399 << json << QByteArray(R"({"error":"x"})") << QString(R"(ok:{"error":"x"})");
        QTest::newRow("400 is refusal")
            << 400 << json << QByteArray(R"({"ok":true})") << refused("Ошибка");
        QTest::newRow("json without charset is utf-8")
            << 400 << json << QByteArray(R"({"error":"Ошибка входа"})") << refused("Ошибка входа");
        // The byte E9 is "é" in Latin-1 but no complete character in UTF-8, so the message comes
        // out right only if the declared charset is used.
        QTest::newRow("declared latin-1")
            << 400 << Headers{{"Content-Type", "application/json; charset=ISO-8859-1"}}
            << QByteArray("{\"error\":\"caf\xe9\"}") << refused("café");
        QTest::newRow("quoted charset")
            << 400 << Headers{{"Content-Type", "application/json; charset=\"utf-8\""}}
            << QByteArray(R"({"error":"Нет"})") << refused("Нет");
        // The bytes C3 A9 would be "é" in UTF-8. Read as Latin-1 they are two characters, which is
        // what the expected message shows.
        QTest::newRow("text without charset is latin-1")
            << 400 << Headers{{"Content-Type", "text/plain"}}
            << QByteArray("{\"error\":\"\xc3\xa9\"}") << refused("Ã©");
        // The encoder writes no byte order mark by default, so the header alone tells how to read
        // the body.
        QTest::newRow("declared utf-16le")
            << 400 << Headers{{"Content-Type", "application/json; charset=utf-16le"}}
            << QByteArray(QStringEncoder(QStringConverter::Utf16LE)(QString(R"({"error":"Да"})")))
            << refused("Да");
        // The bytes FF and FE occur nowhere in UTF-8. The body is rejected, not repaired with
        // replacement characters.
        QTest::newRow("invalid utf-8")
            << 200 << json << QByteArray("{\"a\":\"\xff\xfe\"}") << malformed;
        // Nesting: the object itself is level 1; brackets inside strings do not count.
        const auto nested = [](int arrays) {
            return "{\"a\":" + QByteArray(arrays, '[') + QByteArray(arrays, ']') + "}";
        };
        // The object and 63 arrays make 64 levels, the deepest that is accepted; one more array
        // tips it over.
        QTest::newRow("64 levels") << 200 << json << nested(63) << "ok:" + QString(nested(63));
        QTest::newRow("65 levels") << 200 << json << nested(64) << malformed;
        QTest::newRow("100000 levels") << 200 << json << nested(99999) << malformed;
        // The object and 70 arrays make 71 levels. The depth counts before the error text does, so
        // the readable "x" does not turn this into a refusal.
        QTest::newRow("refusal nested too deep")
            << 400 << json
            << "{\"error\":\"x\",\"b\":" + QByteArray(70, '[') + QByteArray(70, ']') + "}"
            << malformed;
        // The string starts with an escaped quote. A scan that took it for the end of the string
        // would count the hundred brackets after it as nesting.
        QTest::newRow("brackets in strings")
            << 200 << json << "{\"a\":\"\\\"" + QByteArray(100, '[') + "\"}"
            << "ok:{\"a\":\"\\\"" + QString(100, '[') + "\"}";
        // The body would be valid in UTF-8, but an unknown charset is a failure and not a reason
        // to fall back to a default.
        QTest::newRow("unknown charset")
            << 200 << Headers{{"Content-Type", "application/json; charset=x-unknown"}}
            << QByteArray("{}") << malformed;
    }
    void answers() {
        QFETCH(int, status);
        QFETCH(Headers, headers);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        _svc->fake.on("GET", "/api/x", FakeService::Reply{status, headers, body, 0});
        QCOMPARE(outcome(_svc->api.get("/api/x")), expected);
    }

    void failuresHaveRussianDescriptions() {
        _svc->fake.onJson("GET", "/api/x", 200, "[]");
        const auto failure = failureOf(_svc->api.get("/api/x"));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), ApiFailure::Kind::Malformed);
        QVERIFY(!failure->description().isEmpty());
        // One Cyrillic letter is enough, so the wording can change without touching this test.
        QVERIFY(failure->description().contains(QRegularExpression("[а-яА-Я]")));
    }

    void timeout() {
        // The limit of 150 ms is far below the 1500 ms that the answer takes.
        ApiClient fast(_svc->fake.origin(), &_svc->store, ApiClient::Timeouts{150, 5000});
        _svc->fake.onJson("GET", "/api/slow", 200, "{}", 1500);
        QElapsedTimer clock;
        clock.start();
        const auto failure = failureOf(fast.get("/api/slow"));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), ApiFailure::Kind::Timeout);
        QVERIFY(!failure->description().isEmpty());
        // The bound lies between the two: a slow machine has over a second to spare, yet a call
        // that sat out the answer would exceed it.
        QVERIFY2(clock.elapsed() < 1400, "the call waited for the late answer");

        // The late answer changes nothing; the client keeps working.
        _svc->fake.onJson("GET", "/api/fast", 200, R"({"n":1})");
        // Outlasts the 1500 ms delay, so the late answer has had its chance to disturb the client
        // before the next call.
        QTest::qWait(1600);
        QCOMPARE(outcome(fast.get("/api/fast")), QString(R"(ok:{"n":1})"));
    }

    // A reply dies with the client's network manager; its waiter must not wait forever.
    void aRequestInFlightFailsWhenTheClientGoesAway() {
        auto client = std::make_unique<ApiClient>(_svc->fake.origin(), &_svc->store);
        _svc->fake.onJson("GET", "/api/slow", 200, "{}", 1500);
        QString result;
        // The lambda takes its data as parameters because it is destroyed at the end of this
        // statement while the coroutine lives on. Parameters are kept in the coroutine's frame,
        // captures would dangle. The result is declared before the waiter and so outlives it.
        const QCoro::Task<void> waiter = [](QCoro::Task<Json> call,
                                            QString& out) -> QCoro::Task<void> {
            try {
                co_await std::move(call);
                out = QStringLiteral("ok");
            } catch (const ApiFailure& e) {
                out = failed(e.kind());
            }
        }(client->get("/api/slow"), result);
        // The request must have reached the service first; otherwise the client would be destroyed
        // with nothing in flight.
        QTRY_COMPARE(_svc->fake.requests().size(), 1);
        QVERIFY(result.isEmpty());
        client.reset();
        // No event loop turns in between, so the waiter has to be resumed while the client is
        // being destroyed.
        QCOMPARE(result, failed(ApiFailure::Kind::Transport));
    }

    void formUploadHasTheLongerTimeout() {
        // The answer takes 400 ms, between the two limits: the form upload gets it, while the JSON
        // PUT to the same path gives up at 150 ms.
        ApiClient client(_svc->fake.origin(), &_svc->store, ApiClient::Timeouts{150, 3000});
        _svc->fake.onJson("PUT", "/api/users/profile", 200, "{}", 400);
        QCOMPARE(outcome(client.putForm("/api/users/profile", {{"avatar_url", "data:,"}})),
                 QString("ok:{}"));
        QCOMPARE(outcome(client.put("/api/users/profile", Json::object())),
                 failed(ApiFailure::Kind::Timeout));
    }

    void connectionRefusedIsTransportFailure() {
        // Listening for a moment obtains a free port from the system. Once the probe is closed, a
        // connection to that port should be refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        ApiClient client(QStringLiteral("http://127.0.0.1:%1").arg(port), &_svc->store);
        const auto failure = failureOf(client.get("/api/x"));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), ApiFailure::Kind::Transport);
        QVERIFY(!failure->description().isEmpty());
    }

    void redirectToAnotherOriginIsNotFollowed() {
        FakeService other;
        // This reply would turn a followed redirect into "ok:{}", which the expected failure below
        // tells apart.
        other.onJson("GET", "/api/x", 200, "{}");
        _svc->api.setToken(QStringLiteral("secret"));
        const QByteArray target = other.origin().toUtf8() + "/api/x";
        _svc->fake.on(
            "GET", "/api/x",
            FakeService::Reply{
                302, {{"Location", target}, {"Content-Type", "application/json"}}, "{}", 0});
        QCOMPARE(outcome(_svc->api.get("/api/x")), failed(ApiFailure::Kind::Transport));
        // A stray request needs a moment to arrive; checking at once could miss it.
        QTest::qWait(50);
        QVERIFY(other.requests().isEmpty()); // the token never left for the other origin
    }

    void insecureOriginIsRefusedWithoutTraffic() {
        // Same server, but not an accepted scheme: nothing may be sent.
        const QString origin = _svc->fake.origin().replace("http://", "ws://");
        ApiClient client(origin, &_svc->store);
        client.setToken(QStringLiteral("secret"));
        // The reply is scripted although none should be asked for: a request that did get through
        // would then end as a success and fail the comparison.
        _svc->fake.onJson("GET", "/api/x", 200, "{}");
        QCOMPARE(outcome(client.get("/api/x")), failed(ApiFailure::Kind::Transport));
        QCOMPARE(outcome(client.post("/api/x", Json::object())),
                 failed(ApiFailure::Kind::Transport));
        QTest::qWait(50);
        QVERIFY(_svc->fake.requests().isEmpty());
    }

    // HTTPS is accepted for any host in these rows, plain HTTP only for the machine itself:
    // localhost, the IPv6 loopback and the IPv4 loopback range beyond its usual first address.
    void acceptedOrigins_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://chat.example.org" << true;
        QTest::newRow("https with port") << "https://chat.example.org:8443" << true;
        QTest::newRow("http loopback v4") << "http://127.0.0.1:8787" << true;
        QTest::newRow("http loopback range") << "http://127.5.6.7:80" << true;
        QTest::newRow("http loopback v6") << "http://[::1]:8787" << true;
        QTest::newRow("http localhost") << "http://localhost:8787" << true;
        QTest::newRow("http remote name") << "http://chat.example.org" << false;
        QTest::newRow("http remote address") << "http://192.0.2.10:8787" << false;
        QTest::newRow("http any address") << "http://0.0.0.0:8787" << false;
        // The host is a name that merely begins like a loopback address, so comparing prefixes
        // would let it pass.
        QTest::newRow("http loopback lookalike") << "http://127.0.0.1.example.org" << false;
        QTest::newRow("ftp") << "ftp://127.0.0.1" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no host") << "https://" << false;
    }
    void acceptedOrigins() {
        QFETCH(QString, origin);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptedOrigin(origin), accepted);
    }

    void clearThenRequestHasNoAuthorization() {
        _svc->store.holdWrites = true; // storage has not finished anything yet
        _svc->api.setToken(QStringLiteral("tok"));
        // With both writes still held back, the client must already count as logged out: its state
        // follows the call and does not wait for the store.
        _svc->api.clear();
        QVERIFY(!_svc->api.isLogged());
        _svc->fake.onJson("GET", "/api/x", 200, "{}");
        QCOMPARE(outcome(_svc->api.get("/api/x")), QString("ok:{}"));
        QVERIFY(!lastRequest().headers.contains("authorization"));
        // The write of the token and its removal are both queued; the second does not cancel the
        // first.
        QCOMPARE(_svc->store.pending.size(), 2);
    }

    void headersAreTakenWhenTheRequestStarts() {
        _svc->api.setToken(QStringLiteral("first"));
        _svc->fake.onJson("GET", "/api/slow", 200, "{}", 300);
        // The call starts here and not when it is awaited, so it takes the first token. It is
        // still waiting for its answer when the token changes and the fast call runs to its end.
        auto slow = _svc->api.get("/api/slow");
        _svc->api.setToken(QStringLiteral("second"));
        _svc->fake.onJson("GET", "/api/fast", 200, "{}");
        QCOMPARE(outcome(_svc->api.get("/api/fast")), QString("ok:{}"));
        QCOMPARE(outcome(std::move(slow)), QString("ok:{}"));
        // value(0) gives a blank request if none was recorded, so the comparison fails instead of
        // reading out of range.
        QCOMPARE(_svc->fake.requestsTo("GET", "/api/slow").value(0).header("Authorization"),
                 QByteArray("Bearer first"));
        QCOMPARE(_svc->fake.requestsTo("GET", "/api/fast").value(0).header("Authorization"),
                 QByteArray("Bearer second"));
    }

    void tokenWritesKeepCallOrder() {
        _svc->api.setToken(QStringLiteral("a"));
        _svc->api.clear();
        _svc->api.setToken(QStringLiteral("b"));
        // The empty optional stands for clear(). Each call leaves its own write, in order, so the
        // last token is the one that stays stored.
        const QList<std::optional<QString>> expected{QString("a"), std::nullopt, QString("b")};
        QCOMPARE(_svc->store.writes, expected);
        QCOMPARE(_svc->store.stored, std::optional<QString>(QString("b")));
    }

    void initLoadsStoredToken() {
        MemoryTokenStore store(QStringLiteral("stored-token"));
        ApiClient client(_svc->fake.origin(), &store);
        // Constructing the client does not load the token. Until init() has finished it counts as
        // logged out, even with a token in the store.
        QVERIFY(!client.isLogged());
        QCoro::waitFor(client.init());
        QVERIFY(client.isLogged());
        _svc->fake.onJson("GET", "/api/x", 200, "{}");
        outcome(client.get("/api/x"));
        QCOMPARE(lastRequest().header("Authorization"), QByteArray("Bearer stored-token"));
    }

    void emptyTokenCountsAsLoggedIn() {
        _svc->api.setToken(QString(""));
        QVERIFY(_svc->api.isLogged());
    }

    void refusalKeepsToken() {
        _svc->api.setToken(QStringLiteral("tok"));
        _svc->fake.onJson("GET", "/api/users/me", 401, R"({"error":"Unauthorized"})");
        QCOMPARE(outcome(_svc->api.get("/api/users/me")), refused("Unauthorized"));
        // A 401 reaches the caller as a refusal like any other; the client does not log itself out
        // over it.
        QCOMPARE(_svc->api.token(), std::optional<QString>(QString("tok")));
        QCOMPARE(_svc->fake.requests().size(), 1); // no retry
    }
};

// Runs without a GUI but with a core application, whose event loop the network calls and waitFor()
// depend on.
QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
