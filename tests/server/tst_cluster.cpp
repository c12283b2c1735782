// Two instances over one PostgreSQL database behind HAProxy with the shipped configuration:
// a session made on one works on the other, a sign-out on one is refused everywhere within
// a second (requests and open realtime connections), the sign-in limits count the client
// the proxy names and are shared, and a silent realtime connection outlives the proxy's
// tunnel time-out because the instances ping it.

#include "support/proxy_process.h"
#include "support/raw_http.h"
#include "support/server_harness.h"

#include <QElapsedTimer>
#include <QTest>

using namespace harness;

namespace {

constexpr int kUnauthorized = 4401;

QStringList instanceArguments() {
    return {QStringLiteral("--trusted-proxy"),         QStringLiteral("127.0.0.1"),
            QStringLiteral("--sign-in-address-limit"), QStringLiteral("3"),
            QStringLiteral("--ping-interval-ms"),      QStringLiteral("100")};
}

QByteArray loginBody(const QString& email, const QString& password) {
    return QByteArray::fromStdString(
        Json{{"email", email.toStdString()}, {"password", password.toStdString()}}.dump());
}

} // namespace

class TestCluster : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServerProcess> _one, _other;
    ProxyProcess _proxy;
    std::unique_ptr<Http> _http; // through the proxy

    QString proxyOrigin() const { return QStringLiteral("http://127.0.0.1:%1").arg(_proxy.port()); }
    QUrl proxyWs(const QString& path) const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(_proxy.port()).arg(path));
    }
    // How often each instance logged this request line so far.
    std::pair<int, int> logged(const QByteArray& line) {
        return {int(_one->log().count(line)), int(_other->log().count(line))};
    }

private Q_SLOTS:
    void initTestCase() {
        if (!test_database::postgres())
            QSKIP("several instances need PostgreSQL: run as server/tst_cluster_postgres");
        _one = std::make_unique<ServerProcess>(instanceArguments());
        QVERIFY(_one->usesPostgres());
        _other = std::make_unique<ServerProcess>(_one->databaseArguments() + instanceArguments());
        QVERIFY(_one->start());
        QVERIFY(_other->start());
        QVERIFY(_proxy.start({_one->port(), _other->port()}));
        _http = std::make_unique<Http>(proxyOrigin());
    }

    void aSessionWorksOnEveryInstance() {
        const Account ann = registerAccount(*_http, QStringLiteral("Анна"));
        QVERIFY(!ann.id.isEmpty());
        const Reply login =
            _http->post("/api/auth/login", {{"email", ann.email.toStdString()},
                                            {"password", ann.password.toStdString()}});
        QCOMPARE(login.status, 200);
        const QByteArray token = QByteArray::fromStdString(login.json["token"].get<std::string>());
        const QByteArray line = "GET /api/users/me 200";
        const auto before = logged(line);
        // The proxy spreads new connections over both instances; each must know the token.
        for (int i = 0; i < 20; ++i) {
            const Reply me = _http->get("/api/users/me", token);
            QCOMPARE(me.status, 200);
            QCOMPARE(str(me.json["user"]["id"]), ann.id);
            const auto now = logged(line);
            if (now.first > before.first && now.second > before.second)
                return;
        }
        QFAIL("the proxy never reached both instances");
    }

    void aSignOutIsRefusedEverywhereWithinASecond() {
        const Account ann = registerAccount(*_http, QStringLiteral("Анна"));
        const QString group = createGroup(*_http, ann, {});
        QVERIFY(!group.isEmpty());
        // One realtime connection on each instance.
        const QByteArray upgrade = "GET /ws/chat/" + group.toLatin1() + " 101";
        std::vector<std::unique_ptr<WsPeer>> peers;
        for (int i = 0; i < 20; ++i) {
            auto peer = std::make_unique<WsPeer>();
            QVERIFY(peer->open(proxyWs("/ws/chat/" + group), ann.token));
            peer->join(ann.id);
            const auto after = logged(upgrade);
            peers.push_back(std::move(peer));
            if (after.first > 0 && after.second > 0)
                break;
        }
        const auto upgrades = logged(upgrade);
        QVERIFY2(upgrades.first > 0 && upgrades.second > 0, "no connection on one instance");

        QElapsedTimer sinceSignOut;
        const Reply out = _http->post("/api/auth/logout", Json::object(), ann.token);
        QCOMPARE(out.status, 200);
        sinceSignOut.start();
        const QByteArray refused = "GET /api/users/me 401";
        const auto before = logged(refused);
        const bool everywhere = waitUntil(
            [&] {
                const Reply me = _http->get("/api/users/me", ann.token);
                if (me.status == 200)
                    return false;
                const auto now = logged(refused);
                bool closed = true;
                for (const auto& peer : peers)
                    closed = closed && peer->closed;
                return now.first > before.first && now.second > before.second && closed;
            },
            1000);
        QVERIFY2(
            everywhere,
            qPrintable(QStringLiteral("still served after %1 ms").arg(sinceSignOut.elapsed())));
        for (const auto& peer : peers)
            QCOMPARE(peer->closeCode, kUnauthorized);
        // And stays refused.
        QCOMPARE(_http->get("/api/users/me", ann.token).status, 401);
    }

    // Failures through the proxy from one client count against that client's address, on
    // whichever instance they land; another client, or one that names the first in its own
    // X-Forwarded-For, is not held up by them.
    void signInLimitsCountTheForwardedClientOnEveryInstance() {
        const QHostAddress guesser(QStringLiteral("127.0.0.2"));
        const QHostAddress honest(QStringLiteral("127.0.0.3"));
        const auto tryLogin = [&](int n, const QHostAddress& from, const QByteArray& extra = {}) {
            QByteArray request = rawRequest(
                "POST", "/api/auth/login", {},
                loginBody(QStringLiteral("nobody%1@example.test").arg(n), QStringLiteral("x")));
            request.insert(request.indexOf("\r\n") + 2, extra);
            return rawExchange(_proxy.port(), request, false, from).status;
        };
        const QByteArray line = "POST /api/auth/login 401";
        const auto before = logged(line);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(tryLogin(i, guesser), 401);
        // The log lines follow the answers.
        QVERIFY(waitUntil([&] {
            const auto now = logged(line);
            return now.first + now.second == before.first + before.second + 3;
        }));
        const auto after = logged(line);
        QVERIFY2(after.first > before.first && after.second > before.second,
                 "the failures did not reach both instances");
        QCOMPARE(tryLogin(3, guesser), 429);
        QCOMPARE(tryLogin(4, guesser), 429);
        QCOMPARE(tryLogin(5, honest), 401);
        QCOMPARE(tryLogin(6, honest, "X-Forwarded-For: 127.0.0.9\r\n"), 401);
        QCOMPARE(tryLogin(7, honest, "X-Forwarded-For: 127.0.0.2\r\n"), 401);
    }

    // The instances ping every 100 ms here; the proxy drops a tunnel silent for 400 ms.
    void aSilentRealtimeConnectionOutlivesTheTunnelTimeout() {
        ProxyProcess strict;
        QVERIFY(strict.start({_one->port(), _other->port()}, [](QByteArray config) {
            return config.replace("timeout tunnel 120s", "timeout tunnel 400ms");
        }));
        Http http(QStringLiteral("http://127.0.0.1:%1").arg(strict.port()));
        const Account ann = registerAccount(http, QStringLiteral("Анна"));
        const QString group = createGroup(http, ann, {});
        WsPeer listener;
        QVERIFY(listener.open(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/chat/%2").arg(strict.port()).arg(group)),
            ann.token));
        listener.join(ann.id);
        QVERIFY(!listener.waitClosed(1500));
        QVERIFY(!listener.closed);
    }
};

QTEST_GUILESS_MAIN(TestCluster)
#include "tst_cluster.moc"
