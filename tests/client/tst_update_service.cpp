#include "services/update_service.h"
#include "support/fake_service.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

namespace {

std::optional<QString> check(UpdateService& service) {
    std::optional<QString> result;
    QCoro::waitFor([&]() -> QCoro::Task<void> { result = co_await service.checkForUpdate(); }());
    return result;
}

using Headers = QList<QPair<QByteArray, QByteArray>>;

QByteArray versionBody(const QByteArray& version, const QByteArray& url) {
    return "{\"version\":\"" + version + "\",\"url\":\"" + url + "\"}";
}

} // namespace

class TestUpdateService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clientVersion() { QCOMPARE(UpdateService::clientVersion(), QString("1.2.22")); }

    void versionAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QVariant>("expected"); // invalid: none

        const QVariant none;
        const QByteArray pkg = "http://127.0.0.1:1/vesk.zip";
        const Headers json;
        QTest::newRow("newer") << 200 << json << versionBody("1.3.0", pkg)
                               << QVariant(QString(pkg));
        QTest::newRow("older is offered too")
            << 200 << json << versionBody("1.0.0", pkg) << QVariant(QString(pkg));
        QTest::newRow("any other text")
            << 200 << json << QByteArray(R"({"version":"abc","url":"x"})")
            << QVariant(QString("x"));
        QTest::newRow("same version")
            << 200 << json << QByteArray(R"({"version":"1.2.22","url":"x"})") << none;
        QTest::newRow("no url") << 200 << json << QByteArray(R"({"version":"9.9.9"})") << none;
        QTest::newRow("null url") << 200 << json << QByteArray(R"({"version":"9.9.9","url":null})")
                                  << none;
        QTest::newRow("no version") << 200 << json << QByteArray(R"({"url":"x"})") << none;
        QTest::newRow("numeric version")
            << 200 << json << QByteArray(R"({"version":2,"url":"x"})") << none;
        QTest::newRow("numeric url")
            << 200 << json << QByteArray(R"({"version":"9.9.9","url":5})") << none;
        QTest::newRow("not an object") << 200 << json << QByteArray(R"(["9.9.9","x"])") << none;
        QTest::newRow("not json") << 200 << Headers{{"Content-Type", "text/html"}}
                                  << QByteArray("<html></html>") << none;
        QTest::newRow("status 201")
            << 201 << json << QByteArray(R"({"version":"9.9.9","url":"x"})") << none;
        QTest::newRow("status 404")
            << 404 << json << QByteArray(R"({"version":"9.9.9","url":"x"})") << none;
    }
    void versionAnswer() {
        QFETCH(int, status);
        QFETCH(Headers, headers);
        QFETCH(QByteArray, body);
        QFETCH(QVariant, expected);
        FakeService fake;
        fake.on("GET", "/api/version", FakeService::Reply{status, headers, body, 0});
        UpdateService service(fake.origin());
        const std::optional<QString> result = check(service);
        QCOMPARE(result.has_value(), expected.isValid());
        if (result) {
            QCOMPARE(*result, expected.toString());
        }
        QCOMPARE(fake.requests().size(), 1);
    }

    void requestCarriesNoToken() {
        FakeService fake;
        fake.onJson("GET", "/api/version", 200, R"({"version":"1.2.22","url":"x"})");
        UpdateService service(fake.origin());
        check(service);
        const auto request = fake.requests().value(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QString("/api/version"));
        QVERIFY(!request.headers.contains("authorization"));
        QVERIFY(!request.headers.contains("content-type"));
    }

    void slowServiceGivesNone() {
        FakeService fake;
        fake.onJson("GET", "/api/version", 200, R"({"version":"9.9.9","url":"x"})", 1500);
        UpdateService service(fake.origin(), UpdateService::Timeouts{150});
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(check(service), std::optional<QString>());
        QVERIFY(clock.elapsed() < 1400);
    }

    void unreachableServiceGivesNone() {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        UpdateService service(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QCOMPARE(check(service), std::optional<QString>());
    }

    void insecureOriginIsNotAsked() {
        FakeService fake;
        fake.onJson("GET", "/api/version", 200, R"({"version":"9.9.9","url":"x"})");
        UpdateService service(fake.origin().replace("http://", "ws://"));
        QCOMPARE(check(service), std::optional<QString>());
        QTest::qWait(50);
        QVERIFY(fake.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUpdateService)
#include "tst_update_service.moc"
