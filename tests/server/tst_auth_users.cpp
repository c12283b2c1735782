// Registration, sign-in, the current user, profile changes, the user list and search,
// the version answer and the package files, against a running vesk_server.

#include "access/sign_in_limiter.h"
#include "support/server_harness.h"
#include "support/stored_database.h"
#include "support/test_store.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

using namespace harness;

// Checks accounts, sessions, profiles, search, the version answer and package files over HTTP, and
// drives SignInLimiter directly where a test needs its own clock. Qt Test calls the slots in
// declaration order, and a slot with a matching _data slot runs once per row. Most HTTP tests
// share one server process, so accounts registered by one slot are still there for the next, and
// one refusal row relies on that. Tests that need special options, a readable database or failure
// counts of their own start a separate server or open a separate store.
class TestAuthUsers : public QObject {
    Q_OBJECT

private:
    // Declared before _http, so it is destroyed after the client that was built from it.
    ServerProcess _server;
    std::unique_ptr<Http> _http;

private Q_SLOTS:
    // Qt Test runs this once before the other slots and skips them if it fails, so a server that
    // does not start gives one failure instead of one per test.
    void initTestCase() {
        QVERIFY(_server.start());
        _http = std::make_unique<Http>(_server);
    }

    void registerAnswersTokenAndUser() {
        const Reply r = _http->post("/api/auth/register", {{"name", "Вера"},
                                                           {"email", "vera@example.test"},
                                                           {"password", "секрет"},
                                                           {"username", "verochka"}});
        QCOMPARE(r.status, 201);
        QVERIFY(r.json["token"].is_string());
        // Pins the token length at 64 characters; a change of token format has to change this
        // number too.
        QCOMPARE(r.json["token"].get<std::string>().size(), size_t(64));
        const Json& user = r.json["user"];
        QVERIFY(user["id"].is_string());
        QCOMPARE(str(user["name"]), QStringLiteral("Вера"));
        QCOMPARE(str(user["username"]), QStringLiteral("verochka"));
        QCOMPARE(str(user["email"]), QStringLiteral("vera@example.test"));
        // The answer may carry neither the password as sent nor its stored form.
        QVERIFY(!user.contains("password"));
        QVERIFY(!user.contains("password_hash"));

        // The registration token must work at once, with no separate sign-in, and must lead to the
        // same user id.
        const Reply me = _http->get("/api/users/me", QByteArray::fromStdString(r.json["token"]));
        QCOMPARE(me.status, 200);
        QVERIFY(me.json["user"]["id"] == user["id"]);
    }

    // A missing nickname is reported as a JSON null, not as an empty string, so clients can tell
    // that none was chosen.
    void registerWithoutNicknameHasNone() {
        const Account a = registerAccount(*_http, QStringLiteral("Без ника"));
        QVERIFY(!a.id.isEmpty());
        const Reply me = _http->get("/api/users/me", a.token);
        QVERIFY(me.json["user"]["username"].is_null());
    }

    // Bodies are raw bytes, so a row can leave out a field or give it the wrong JSON type. The 400
    // rows fail on the content of the body, the 409 row on a clash with an existing account.
    void registerRefusals_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("no name") << QByteArray(R"({"email":"a1@x.test","password":"p"})") << 400;
        // Two spaces are not empty as sent, so this row passes only if the name is trimmed before
        // the check for emptiness.
        QTest::newRow("blank name")
            << QByteArray(R"({"name":"  ","email":"a2@x.test","password":"p"})") << 400;
        QTest::newRow("no email") << QByteArray(R"({"name":"A","password":"p"})") << 400;
        QTest::newRow("email without at")
            << QByteArray(R"({"name":"A","email":"nobody","password":"p"})") << 400;
        QTest::newRow("empty password")
            << QByteArray("{\"name\":\"A\",\"email\":\"a3@x.test\",\"password\":\"\"}") << 400;
        QTest::newRow("numeric name")
            << QByteArray(R"({"name":5,"email":"a4@x.test","password":"p"})") << 400;
        // The nickname is optional, but when present it must have a usable type; an object is
        // refused and not treated as absent.
        QTest::newRow("username object")
            << QByteArray(R"({"name":"A","email":"a5@x.test","password":"p","username":{}})")
            << 400;
        QTest::newRow("duplicate email, other case")
            << QByteArray(R"({"name":"B","email":" VERA@Example.test ","password":"p"})") << 409;
    }
    // Sends each body unchanged. Besides the status, a refusal must explain itself with an error
    // text and must not hand out a session token.
    void registerRefusals() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const Reply r = _http->send("POST", "/api/auth/register", body);
        QCOMPARE(r.status, status);
        QVERIFY(!r.error().isEmpty());
        QVERIFY(!r.json.contains("token"));
    }

    void loginChecksPassword_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::newRow("right") << "login@example.test"
                               << "верный пароль" << 200;
        QTest::newRow("e-mail in another case") << "LOGIN@example.test"
                                                << "верный пароль" << 200;
        QTest::newRow("wrong password") << "login@example.test"
                                        << "неверный" << 401;
        // Gives the same 401 as a wrong password, so the status does not show whether the address
        // has an account.
        QTest::newRow("unknown e-mail") << "ghost@example.test"
                                        << "верный пароль" << 401;
    }
    // Signs in once per row. A 200 must lead to the registered account with a token that works; a
    // 401 must carry an error text.
    void loginChecksPassword() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(int, status);
        // Static, because the slot runs once for each row: the account is registered on the first
        // row and reused by the others. Registering the same e-mail again would be answered with
        // 409.
        static const Account account =
            registerAccount(*_http, QStringLiteral("Логин"), QStringLiteral("login@example.test"),
                            QStringLiteral("верный пароль"));
        const Reply r = _http->post("/api/auth/login", {{"email", email.toStdString()},
                                                        {"password", password.toStdString()}});
        QCOMPARE(r.status, status);
        if (status == 200) {
            QCOMPARE(str(r.json["user"]["id"]), account.id);
            const QByteArray token = QByteArray::fromStdString(r.json["token"]);
            QVERIFY(token != account.token); // every sign-in is its own session
            QCOMPARE(_http->get("/api/users/me", token).status, 200);
        } else {
            QVERIFY(!r.error().isEmpty());
        }
    }

    // Holds two sessions of one account, one from registration and one from a later sign-in, then
    // ends the first and checks both.
    void signOutEndsOnlyThatSession() {
        const Account a = registerAccount(*_http, QStringLiteral("Выход"));
        const Reply second =
            _http->post("/api/auth/login",
                        {{"email", a.email.toStdString()}, {"password", a.password.toStdString()}});
        QCOMPARE(second.status, 200);
        const QByteArray other = QByteArray::fromStdString(second.json["token"]);
        // Used once, so a lookup cache would hold it.
        QCOMPARE(_http->get("/api/users/me", a.token).status, 200);
        // The order matters: the token has just answered 200, so the 401 on the next request can
        // only come from this sign-out.
        QCOMPARE(_http->post("/api/auth/logout", Json::object(), a.token).status, 200);
        QCOMPARE(_http->get("/api/users/me", a.token).status, 401);
        // A finished session cannot even sign out again; its token is treated like an unknown one.
        QCOMPARE(_http->post("/api/auth/logout", Json::object(), a.token).status, 401);
        QCOMPARE(_http->get("/api/users/me", other).status, 200);
    }

    void meNeedsValidToken_data() {
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("none") << QByteArray();
        QTest::newRow("unknown token") << QByteArray("Bearer 0123456789abcdef");
        QTest::newRow("other scheme") << QByteArray("Basic dXNlcjpwYXNz");
        QTest::newRow("bearer without token") << QByteArray("Bearer ");
    }
    // Builds the request by hand, since the rows need full control of the Authorization header,
    // including other schemes, while _http takes only a token.
    void meNeedsValidToken() {
        QFETCH(QByteArray, authorization);
        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(_server.origin() + "/api/users/me"));
        // The "none" row sends no Authorization header at all, which is a different case from
        // sending an empty one.
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        QNetworkReply* reply = nam.get(request);
        // QNetworkAccessManager works asynchronously, so the status and body may be read only
        // after the reply has finished.
        QVERIFY(waitUntil([reply] { return reply->isFinished(); }));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        // The last argument turns off parse exceptions: a body that is not JSON becomes a
        // discarded value here instead of throwing from parse.
        const Json body = Json::parse(reply->readAll().toStdString(), nullptr, false);
        QVERIFY(body["error"].is_string());
        delete reply;
    }

    // Sends one field per request and reads the profile back afterwards, so an update that wiped
    // the fields it was not given would show up.
    void profileJsonFields() {
        const Account a = registerAccount(*_http, QStringLiteral("Профиль"));
        QCOMPARE(_http->put("/api/users/profile", {{"username", "  Ник  "}}, a.token).status, 200);
        QCOMPARE(_http->put("/api/users/profile", {{"name", "Новое имя"}}, a.token).status, 200);
        QCOMPARE(_http->put("/api/users/profile", {{"status", "На связи"}}, a.token).status, 200);
        Json user = _http->get("/api/users/me", a.token).json["user"];
        // The nickname was sent as "  Ник  ", so this also checks that surrounding spaces are
        // dropped before it is stored.
        QCOMPARE(str(user["username"]), QStringLiteral("Ник"));
        QCOMPARE(str(user["name"]), QStringLiteral("Новое имя"));
        QCOMPARE(str(user["status"]), QStringLiteral("На связи"));

        // An empty status clears it; an empty name is refused and changes nothing.
        QCOMPARE(_http->put("/api/users/profile", {{"status", ""}}, a.token).status, 200);
        // A single space counts as an empty name. Unlike the status, the name is required and
        // cannot be cleared.
        const Reply refused = _http->put("/api/users/profile", {{"name", " "}}, a.token);
        QCOMPARE(refused.status, 400);
        QVERIFY(!refused.error().isEmpty());
        user = _http->get("/api/users/me", a.token).json["user"];
        // A cleared status reads back as null, in the same way as a nickname that was not set.
        QVERIFY(user["status"].is_null());
        QCOMPARE(str(user["name"]), QStringLiteral("Новое имя"));
    }

    void profileRefusals_data() {
        QTest::addColumn<QByteArray>("body");
        // The e-mail is not a field this request can change. A body with nothing to update is an
        // error and not a silent success.
        QTest::newRow("no known field") << QByteArray(R"({"email":"x@y.z"})");
        QTest::newRow("status number") << QByteArray(R"({"status":1})");
        // The avatar must be picture data; a reference to a file on disk is refused.
        QTest::newRow("avatar not a picture")
            << QByteArray("{\"avatar_url\":\"file:\\/\\/\\/etc/passwd\"}");
        // Valid JSON, but not an object, so the handler has to check the shape of the body before
        // it looks up fields.
        QTest::newRow("array body") << QByteArray(R"(["name"])");
    }
    // One account serves all rows, registered when the first of them runs.
    void profileRefusals() {
        QFETCH(QByteArray, body);
        static const Account a = registerAccount(*_http, QStringLiteral("Отказы"));
        const Reply r = _http->send("PUT", "/api/users/profile", body, a.token);
        QCOMPARE(r.status, 400);
        QVERIFY(!r.error().isEmpty());
    }

    // Sends the avatar as a web form instead of JSON, then follows the address the server returns
    // to check that the picture survived unchanged.
    void profileAvatarAsForm() {
        const Account a = registerAccount(*_http, QStringLiteral("Аватар"));
        const QString dataUrl = QStringLiteral("data:image/jpeg;base64,/9j/4AAQ+abc/w==");
        // The argument lists characters left as they are; the rest are escaped. The "+" in the
        // base64 text must become %2B, because a bare "+" in a form means a space and would damage
        // the picture data.
        const QByteArray form = "avatar_url=" + dataUrl.toUtf8().toPercentEncoding("-_.!~*'()");
        // Confirms that the sample really contains the characters that need escaping; without them
        // the test would pass without checking the decoding.
        QVERIFY(form.contains("%2B") && form.contains("%3A") && form.contains("%2F"));
        const Reply r = _http->send("PUT", "/api/users/profile", form, a.token,
                                    "application/x-www-form-urlencoded");
        QCOMPARE(r.status, 200);
        // Stored once, and handed out as an address of the service.
        const QString address =
            str(_http->get("/api/users/me", a.token).json["user"]["avatar_url"]);
        QVERIFY2(address.startsWith(_server.origin() + "/api/avatars/"), qPrintable(address));
        // The client takes a path, so the origin is cut off the address. The picture is fetched
        // without a token.
        const Reply picture = _http->get(address.mid(_server.origin().size()).toLatin1());
        QCOMPARE(picture.status, 200);
        QCOMPARE(picture.contentType, QByteArray("image/jpeg"));
        // 23 is the length of "data:image/jpeg;base64,": 5 for "data:", 10 for the type and 8 for
        // ";base64,". What follows is the base64 text, and its decoded bytes must equal the served
        // file.
        QCOMPARE(picture.raw, QByteArray::fromBase64(dataUrl.mid(23).toLatin1()));
    }

    // Each row pairs a raw query string with the names it must return, in order. The queries are
    // already percent-encoded, so the server's own decoding is tested as well.
    void listAndSearchUsers_data() {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QStringList>("expected");
        const QStringList both{QStringLiteral("Анна Каренина"), QStringLiteral("Анна Павлова")};
        // Decodes to "аННА". Finding "Анна" needs case folding that covers Cyrillic, not only
        // ASCII letters.
        QTest::newRow("cyrillic, other case") << QByteArray("q=%D0%B0%D0%9D%D0%9D%D0%90") << both;
        // Decodes to "анна п" with the plus read as a space, which matches Анна Павлова but not
        // Анна Каренина.
        QTest::newRow("plus is a space")
            << QByteArray("q=%D0%B0%D0%BD%D0%BD%D0%B0+%D0%BF") << QStringList{both[1]};
        // The match comes from the nickname tolstoy_fan, set in the test body, and it ignores case
        // as well.
        QTest::newRow("by nickname") << QByteArray("q=TOLSTOY") << QStringList{both[0]};
        // Whether an address has an account is nobody else's business.
        QTest::newRow("not by e-mail") << QByteArray("q=pavlova%40ballet") << QStringList{};
        QTest::newRow("no match") << QByteArray("q=zzzz") << QStringList{};
    }
    // Searches as one user, then lists everyone as another, to check the matches and who gets to
    // see an e-mail. Names are compared as whole lists, so an earlier test that adds another
    // "Анна" to the shared server would break the first rows.
    void listAndSearchUsers() {
        QFETCH(QByteArray, query);
        QFETCH(QStringList, expected);
        // A lambda, because setting the nickname needs the token from the registration. Being
        // static, both steps happen only on the first row.
        static const Account karenina = [&] {
            Account a = registerAccount(*_http, QStringLiteral("Анна Каренина"),
                                        QStringLiteral("karenina@novel.test"));
            _http->put("/api/users/profile", {{"username", "tolstoy_fan"}}, a.token);
            return a;
        }();
        static const Account pavlova = registerAccount(*_http, QStringLiteral("Анна Павлова"),
                                                       QStringLiteral("pavlova@ballet.test"));
        const Reply r = _http->get("/api/users?" + query, karenina.token);
        QCOMPARE(r.status, 200);
        QStringList names;
        for (const Json& u : r.json["users"]) {
            names.append(str(u["name"]));
            // Only the caller's own record carries an e-mail.
            QCOMPARE(u.contains("email"), str(u["id"]) == karenina.id);
        }
        // The nickname replaces nothing in "name": the list shows account names.
        QCOMPARE(names, expected);

        const Reply all = _http->get("/api/users", pavlova.token);
        // A lower bound only: accounts from earlier tests on the shared server are in this list
        // too.
        QVERIFY(all.json["users"].size() >= 2);
        for (const Json& u : all.json["users"]) {
            const bool own = str(u["id"]) == pavlova.id;
            QCOMPARE(u.contains("email"), own);
            if (own)
                QCOMPARE(str(u["email"]), pavlova.email);
        }
    }

    // Asks three servers for the version without a token: one with no address options, one with an
    // explicit version and package address, and one with a public origin.
    void versionNeedsNoToken() {
        const Reply r = _http->get("/api/version");
        QCOMPARE(r.status, 200);
        QCOMPARE(str(r.json["version"]), QStringLiteral(VESK_CLIENT_VERSION));
        // Without an address given, the server names the package it serves itself.
        QCOMPARE(
            str(r.json["url"]),
            QStringLiteral("http://127.0.0.1:%1/packages/vesk_messenger.zip").arg(_server.port()));

        // The given version and address must come back word for word. The test does not download
        // from that address, so nothing has to listen there.
        ServerProcess custom({QStringLiteral("--db"), QStringLiteral(":memory:"),
                              QStringLiteral("--client-version"), QStringLiteral("1.3.0"),
                              QStringLiteral("--package-url"),
                              QStringLiteral("http://127.0.0.1:1/packages/v.zip")});
        QVERIFY(custom.start());
        Http http(custom);
        const Reply c = http.get("/api/version");
        QCOMPARE(str(c.json["version"]), QStringLiteral("1.3.0"));
        QCOMPARE(str(c.json["url"]), QStringLiteral("http://127.0.0.1:1/packages/v.zip"));

        // Behind a proxy, the package is named at the origin clients reach.
        ServerProcess proxied({QStringLiteral("--db"), QStringLiteral(":memory:"),
                               QStringLiteral("--public-origin"),
                               QStringLiteral("https://chat.example.org/")});
        QVERIFY(proxied.start());
        Http behind(proxied);
        // The origin was given with a trailing slash, yet the address has a single slash before
        // "packages", so the two parts must be joined with care.
        QCOMPARE(str(behind.get("/api/version").json["url"]),
                 QStringLiteral("https://chat.example.org/packages/vesk_messenger.zip"));
    }

    // Builds a folder with a package, a signature in a subfolder and a link that leads outside,
    // then serves only the "served" part of it.
    void packagesServedReadOnly() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("served/sub"));
        const QByteArray zip = QByteArrayLiteral("PK\x03\x04 archive bytes");
        // Reports success only when all bytes were accepted. The file is closed when the lambda
        // returns, so its content is on disk before the server starts.
        auto write = [](const QString& path, const QByteArray& bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        QVERIFY(write(dir.filePath(QStringLiteral("served/v.zip")), zip));
        QVERIFY(write(dir.filePath(QStringLiteral("served/sub/v.zip.minisig")), "sig"));
        QVERIFY(write(dir.filePath(QStringLiteral("secret.txt")), "secret"));
        // The link lies inside the served folder but its target does not, so a check of the
        // requested path alone would let it through.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("secret.txt")),
                            dir.filePath(QStringLiteral("served/link.txt"))));

        ServerProcess server({QStringLiteral("--db"), QStringLiteral(":memory:"),
                              QStringLiteral("--packages"),
                              dir.filePath(QStringLiteral("served"))});
        QVERIFY(server.start());
        Http http(server);
        const Reply file = http.get("/packages/v.zip");
        QCOMPARE(file.status, 200);
        QCOMPARE(file.raw, zip);
        QCOMPARE(http.get("/packages/sub/v.zip.minisig").raw, QByteArray("sig"));
        // The file exists, so the refusal concerns the method (405), not the path (404).
        QCOMPARE(http.send("PUT", "/packages/v.zip", "x").status, 405);

        // A missing file, a link leading outside, a subfolder and the root all get the same 404,
        // so the answer does not tell which of them exist.
        for (const QByteArray& path :
             {QByteArray("/packages/missing.zip"), QByteArray("/packages/link.txt"),
              QByteArray("/packages/sub"), QByteArray("/packages/")}) {
            const Reply r = http.get(path);
            QVERIFY2(r.status == 404, path.constData());
            QVERIFY(!r.error().isEmpty());
            QVERIFY(!r.raw.contains("secret"));
        }
    }

    // Raw requests, so no client library tidies the dot segments away first.
    void packagesRejectEscapes_data() {
        // Four rows aim at secret.txt, which lies next to the served folder, through different
        // spellings of "../". The "absolute" row checks that a second slash does not turn the rest
        // into a path from the file system root.
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("dot dot") << QByteArray("/packages/../secret.txt");
        QTest::newRow("encoded dot dot") << QByteArray("/packages/%2E%2E/secret.txt");
        QTest::newRow("encoded slash") << QByteArray("/packages/..%2Fsecret.txt");
        QTest::newRow("absolute") << QByteArray("/packages//etc/passwd");
        QTest::newRow("backslash") << QByteArray("/packages/..%5Csecret.txt");
    }
    // Every row gets its own folder and server, and writes the request to a socket byte for byte.
    void packagesRejectEscapes() {
        QFETCH(QByteArray, target);
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("served"));
        QFile secret(dir.filePath(QStringLiteral("secret.txt")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("top secret");
        // Closing flushes the text to disk; otherwise the file could still be empty and the last
        // check would prove nothing.
        secret.close();
        ServerProcess server({QStringLiteral("--db"), QStringLiteral(":memory:"),
                              QStringLiteral("--packages"),
                              dir.filePath(QStringLiteral("served"))});
        QVERIFY(server.start());

        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(socket.waitForConnected(5000));
        // "Connection: close" asks the server to hang up after answering, which is one of the two
        // ways the loop below ends.
        socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        // Collects the answer until the connection closes or a "}" arrives, the end of a JSON
        // error body. The result is not checked here: after a timeout the answer is empty or
        // partial and has to pass the checks below.
        waitUntil([&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState || answer.contains("}");
        });
        // Either status will do, since a malformed path may be refused before any file is looked
        // up.
        QVERIFY2(answer.startsWith("HTTP/1.1 404") || answer.startsWith("HTTP/1.1 400"),
                 answer.left(40).constData());
        QVERIFY(!answer.contains("top secret"));
    }

    // Registers one account on a separate server, stops it and reads the stored rows directly,
    // then looks through the server's log for the same secrets.
    void storedSecretsAreHashed() {
        ServerProcess server;
        QVERIFY(server.start());
        Http http(server);
        const Account a =
            registerAccount(http, QStringLiteral("Тайна"), QStringLiteral("secret@example.test"),
                            QStringLiteral("мой-пароль"));
        QVERIFY(!a.id.isEmpty());
        // Stopped first, so the server is no longer using the database when the test opens it.
        server.stop();

        {
            // The inner block ends the life of the connection and its queries before
            // removeDatabase is called; Qt warns that a connection is still in use if any of them
            // remain.
            QSqlDatabase sql = openStoredDatabase(server, QStringLiteral("stored"));
            QVERIFY(sql.isOpen());
            QSqlQuery users(QStringLiteral("SELECT password_hash FROM users"), sql);
            QVERIFY(users.next());
            const QString hash = users.value(0).toString();
            // The encoded hash starts with the name of its algorithm, so a switch to another one
            // fails here.
            QVERIFY(hash.startsWith(QLatin1String("$argon2id$")));
            QVERIFY(!hash.contains(QStringLiteral("мой-пароль")));
            QSqlQuery sessions(QStringLiteral("SELECT token_hash FROM sessions"), sql);
            QVERIFY(sessions.next());
            // The stored value must differ from the token the client holds, so reading the table
            // does not yield a usable token.
            QVERIFY(sessions.value(0).toString() != QString::fromLatin1(a.token));
            QSqlQuery version(QStringLiteral("SELECT version FROM schema_version"), sql);
            QVERIFY(version.next());
            // The schema version a fresh database ends up with. Raising it in the server means
            // changing this number as well.
            QCOMPARE(version.value(0).toInt(), 6);
            sql.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("stored"));

        // The log names requests but never their secrets.
        const QByteArray log = server.log();
        QVERIFY(log.contains("POST /api/auth/register 201"));
        QVERIFY(!log.contains(a.token));
        QVERIFY(!log.contains(QStringLiteral("мой-пароль").toUtf8()));
    }

    // Hashing runs beside the event loop: a version request sent after a burst of sign-ins
    // is answered before the last of them.
    void hashingDoesNotHoldOthers() {
        // Opens eight sign-ins at once, sends a version request after them and uses the order of
        // the log lines to see which was answered first.
        const Account a = registerAccount(*_http, QStringLiteral("Пул"));
        QVERIFY(!a.id.isEmpty());
        QVERIFY(waitUntil([&] { return _server.log().contains("POST /api/auth/register 201"); }));
        // Remembers where the log ends now, so lines from earlier tests are not counted below.
        const qsizetype logStart = _server.log().size();
        const QByteArray body = QByteArray::fromStdString(
            Json{{"email", a.email.toStdString()}, {"password", "не тот"}}.dump());
        std::vector<std::unique_ptr<QTcpSocket>> logins;
        // Raw sockets let all eight requests go out without waiting for an answer. Each has its
        // own connection, so none queues behind another on the same one.
        for (int i = 0; i < 8; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QStringLiteral("127.0.0.1"), _server.port());
            QVERIFY(socket->waitForConnected(5000));
            socket->write("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: "
                          "application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            QVERIFY(socket->waitForBytesWritten(5000));
            logins.push_back(std::move(socket));
        }
        QCOMPARE(_http->get("/api/version").status, 200);
        QVERIFY(waitUntil(
            [&] {
                // A first byte from each socket is enough: it shows that the sign-in was answered,
                // and the content does not matter here.
                return std::all_of(logins.begin(), logins.end(),
                                   [](const auto& s) { return s->bytesAvailable() > 0; });
            },
            15000));
        // A password check takes tens of milliseconds at least; the version request, sent
        // right after the burst, must not have waited for any of them.
        int loginsBefore = 0;
        // Walks through the new log lines up to the version request. Each sign-in answered before
        // it adds 1, since the comparison yields a bool.
        for (const QByteArray& line : _server.log().mid(logStart).split('\n')) {
            if (line.startsWith("GET /api/version "))
                break;
            loginsBefore += line.startsWith("POST /api/auth/login 401");
        }
        QVERIFY2(loginsBefore == 0, _server.log().mid(logStart).constData());
    }

    // An unknown e-mail costs a password check too, so the answer time tells nothing. Not a
    // speed target: the two sides only have to be of the same order.
    void unknownEmailTakesAsLongAsKnown() {
        // Times failed sign-ins for a real and an unknown address on the same server and compares
        // their medians.
        const Account a = registerAccount(*_http, QStringLiteral("Время"));
        // Takes five samples and returns the middle one in whole milliseconds, so one slow request
        // does not decide the result: 40, 41, 42, 60 and 300 ms give 42. It returns -1 when an
        // answer is not 401, because such a request may have skipped the password check.
        const auto medianMs = [&](const QString& email) {
            std::vector<qint64> times;
            for (int i = 0; i < 5; ++i) {
                QElapsedTimer timer;
                timer.start();
                const Reply r = _http->post(
                    "/api/auth/login", {{"email", email.toStdString()}, {"password", "не тот"}});
                times.push_back(timer.nsecsElapsed());
                if (r.status != 401)
                    return qint64(-1);
            }
            std::sort(times.begin(), times.end());
            return times[2] / 1000000;
        };
        const qint64 known = medianMs(a.email);
        const qint64 unknown = medianMs(QStringLiteral("nobody-here@example.test"));
        // Rejects the -1 marker on both sides. The known time must also be above zero, or the
        // comparison below would hold for any value.
        QVERIFY(known > 0 && unknown >= 0);
        // The unknown address must take at least a third as long: with 60 ms for the known one, 20
        // ms passes and 19 ms fails.
        QVERIFY2(unknown * 3 >= known,
                 qPrintable(QStringLiteral("known %1 ms, unknown %2 ms").arg(known).arg(unknown)));
    }

    // Runs a fixed list of sign-ins against a server that allows 3 failures per e-mail and 8 per
    // client address. A separate server keeps these failures away from the other tests.
    void failedSignInsAreLimited() {
        ServerProcess server({QStringLiteral("--db"), QStringLiteral(":memory:"),
                              QStringLiteral("--sign-in-limit"), QStringLiteral("3"),
                              QStringLiteral("--sign-in-address-limit"), QStringLiteral("8")});
        QVERIFY(server.start());
        Http http(server);
        const Account ann = registerAccount(http, QStringLiteral("Анна"));
        const Account bob = registerAccount(http, QStringLiteral("Борис"));
        struct Step {
            const Account* who; // nullptr: an unknown e-mail
            // Has no effect when who is null, as an unknown e-mail has no right password.
            bool rightPassword;
            int status;
        };
        // Failures from this address add up as 2 + 3 + 2 + 1 = 8, which shows two rules. Ann's
        // success clears the count of her e-mail but not that of the address, and an attempt
        // answered with 429 is not counted. If it were, the limit would be reached one step
        // earlier and Bob's wrong password would get 429 instead of 401.
        const QList<Step> steps{
            {&ann, false, 401},
            {&ann, false, 401},
            {&ann, true, 200}, // success forgets
            {&ann, false, 401},
            {&ann, false, 401},
            {&ann, false, 401},
            {&ann, true, 429}, // three failures: the e-mail is locked, right password or not
            {&bob, true, 200}, // other e-mails are not
            {nullptr, false, 401},
            {nullptr, false, 401},
            {&bob, false, 401}, // eight failures from this address in all
            {&bob, true, 429},
            {nullptr, true, 429}};
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            // The step number makes each unknown e-mail different, so these failures add to the
            // address count without reaching the limit of a single e-mail.
            const QString email =
                step.who ? step.who->email : QStringLiteral("ghost%1@example.test").arg(i);
            const QString password =
                step.who && step.rightPassword ? step.who->password : QStringLiteral("не тот");
            const Reply r = http.post("/api/auth/login", {{"email", email.toStdString()},
                                                          {"password", password.toStdString()}});
            QVERIFY2(r.status == step.status,
                     qPrintable(QStringLiteral("step %1: %2").arg(i).arg(r.status)));
            // A locked sign-in must say that there were too many attempts, so the user does not
            // take it for a wrong password.
            if (r.status == 429)
                QVERIFY(r.error().contains(QStringLiteral("попыток")));
        }
    }

    // Tests how the limiter tells addresses apart: one that used up its attempts stays blocked for
    // the window, while others face only a short wait that grows up to a cap.
    void guessesElsewhereDoNotLockTheOwnerOut() {
        // The limiter reads the time through a lambda that captures this variable, so the test
        // moves the clock by adding milliseconds and does not really wait.
        qint64 now = 1000;
        SignInLimiter::Limits limits;
        limits.perEmail = 3;
        limits.windowMs = 600000;
        // Declared before the repository and the limiter that depend on it, so it is destroyed
        // last.
        TestStore store;
        SignInFailureRepository counts(store.open());
        SignInLimiter limiter(limits, counts, [&] { return now; });
        const QString email = QStringLiteral("owner@b.c");
        const QString owner = QStringLiteral("10.0.0.1");
        const QString guesser = QStringLiteral("10.0.0.66");
        for (int i = 0; i < 3; ++i)
            limiter.failed(email, guesser);
        QVERIFY(limiter.blocked(email, guesser));
        // The owner waits a moment at most, not the whole window.
        now += 1000;
        QVERIFY(!limiter.blocked(email, owner));
        QVERIFY(limiter.blocked(email, guesser));
        // Guesses from ever new addresses only lengthen the wait, up to its cap.
        qint64 longest = 0;
        // Each round takes a new address, moves the clock in steps of 100 ms until it is let in,
        // then fails once more. Twenty rounds must be enough to reach the cap.
        for (int i = 0; i < 20; ++i) {
            const QString address = QStringLiteral("10.1.0.%1").arg(i);
            qint64 waited = 0;
            while (limiter.blocked(email, address)) {
                now += 100;
                waited += 100;
            }
            longest = qMax(longest, waited);
            limiter.failed(email, address);
        }
        // Waits are measured in steps of 100 ms, so this exact comparison needs a cap that is a
        // multiple of 100. All waits together must also stay within the 600000 ms window, or the
        // guesser's own block would have run out before the last check.
        QCOMPARE(longest, limits.maxBackOffMs);
        now += limits.maxBackOffMs;
        QVERIFY(!limiter.blocked(email, owner));
        limiter.succeeded(email, owner);
        QVERIFY(!limiter.blocked(email, QStringLiteral("10.2.0.1")));
        QVERIFY(limiter.blocked(email, guesser)); // its own failures still count
    }

    // Limit of two failures in 60000 ms. They fall at 1000 and 31000; at 60999 the block still
    // holds, and at 61000, exactly one window after the first failure, it is gone.
    void signInLimitWindow() {
        qint64 now = 1000;
        TestStore store;
        SignInFailureRepository counts(store.open());
        SignInLimiter limiter({2, 100, 60000}, counts, [&] { return now; });
        const QString email = QStringLiteral("a@b.c");
        const QString address = QStringLiteral("127.0.0.1");
        limiter.failed(email, address);
        QVERIFY(!limiter.blocked(email, address));
        now += 30000;
        limiter.failed(email, address);
        QVERIFY(limiter.blocked(email, address));
        now += 29999; // the window counts from the first failure
        QVERIFY(limiter.blocked(email, address));
        now += 1;
        QVERIFY(!limiter.blocked(email, address));
        // Counts as the first of two in a new window. Had the old failures been kept, this one
        // would block at once.
        limiter.failed(email, address);
        QVERIFY(!limiter.blocked(email, address)); // a fresh window
    }

    // Two instances over one database count the same failures: guesses spread over them
    // meet the same limit, and a success on one forgets them on the other.
    void instancesShareTheirCounts() {
        qint64 now = 1000;
        TestStore store;
        // Each limiter gets its own repository, opened separately on the same store, so the only
        // thing they share is what the database holds.
        SignInFailureRepository firstCounts(store.open());
        SignInFailureRepository secondCounts(store.open());
        SignInLimiter first({4, 100, 60000}, firstCounts, [&] { return now; });
        SignInLimiter second({4, 100, 60000}, secondCounts, [&] { return now; });
        const QString email = QStringLiteral("shared@b.c");
        const QString address = QStringLiteral("10.0.0.9");
        first.failed(email, address);
        second.failed(email, address);
        first.failed(email, address);
        // Three of four failures so far, two through the first limiter and one through the second.
        // The next one goes through the second and must block both.
        QVERIFY(!first.blocked(email, address));
        second.failed(email, address);
        QVERIFY(first.blocked(email, address));
        QVERIFY(second.blocked(email, address));
        now += 60000;
        QVERIFY(!second.blocked(email, address));
        // Stops one short of the limit, so the single failure after the success shows whether the
        // count was cleared.
        for (int i = 0; i < 3; ++i)
            first.failed(email, address);
        second.succeeded(email, address);
        first.failed(email, address); // the fourth, had the success not cleared them
        QVERIFY(!second.blocked(email, address));
    }
};

// Runs the slots under a QCoreApplication, which gives sockets and network requests an event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestAuthUsers)
#include "tst_auth_users.moc"
