// What lets several instances share one database and sit behind a proxy: the database
// address (and that its password never shows), the client address a proxy forwards, and
// migrations that instances started together run once.

#include "http/trusted_proxies.h"
#include "storage/database_location.h"
#include "support/server_harness.h"
#include "support/stored_database.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace harness;

class TestSharedStorage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void databaseAddresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("postgres");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal"); // a part of the error, empty when taken
        const auto row = [](const char* tag, const char* text, bool postgres, const char* host,
                            int port, const char* name, const char* refusal = "") {
            QTest::newRow(tag) << QString::fromUtf8(text) << postgres << QString::fromUtf8(host)
                               << port << QString::fromUtf8(name) << QString::fromUtf8(refusal);
        };
        row("file", "/var/lib/vesk/vesk.sqlite", false, "", -1, "");
        row("memory", ":memory:", false, "", -1, "");
        row("host and port", "postgresql://vesk@db.internal:6543/chat", true, "db.internal", 6543,
            "chat");
        row("default port", "postgresql://vesk@10.0.0.5/chat", true, "10.0.0.5", -1, "chat");
        row("socket folder", "postgresql://vesk@%2Frun%2Fpostgresql/chat", true, "/run/postgresql",
            -1, "chat");
        row("socket as parameter", "postgresql://vesk@/chat?host=/tmp/pg", true, "/tmp/pg", -1,
            "chat");
        row("IPv6", "postgres://vesk@[::1]:5432/chat", true, "::1", 5432, "chat");
        row("password in the address", "postgresql://vesk:s3cr3t@db/chat", true, "", -1, "",
            "--db-password-file");
        row("password as parameter", "postgresql://vesk@db/chat?password=s3cr3t", true, "", -1, "",
            "--db-password-file");
        row("no name", "postgresql://vesk@db/", true, "", -1, "", "user@host");
        row("no user", "postgresql://db/chat", true, "", -1, "", "user@host");
        row("bad port", "postgresql://vesk@db:http/chat", true, "", -1, "", "port");
        row("unknown parameter", "postgresql://vesk@db/chat?options=-c", true, "", -1, "",
            "unknown parameter");
    }
    void databaseAddresses() {
        QFETCH(QString, text);
        QFETCH(bool, postgres);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        QString error;
        const auto location = DatabaseLocation::parse(text, &error);
        if (!refusal.isEmpty()) {
            QVERIFY(!location);
            QVERIFY2(error.contains(refusal), qPrintable(error));
            QVERIFY2(!error.contains(QLatin1String("s3cr3t")), qPrintable(error));
            return;
        }
        QVERIFY2(location, qPrintable(error));
        QCOMPARE(location->isPostgres(), postgres);
        QCOMPARE(location->host, host);
        QCOMPARE(location->port, port);
        QCOMPARE(location->name, name);
        if (postgres) {
            QCOMPARE(location->user, QStringLiteral("vesk"));
            // What the log shows reads back as the same place.
            const auto shown = DatabaseLocation::parse(location->shown(), &error);
            QVERIFY(shown);
            QCOMPARE(shown->host, host);
            QCOMPARE(shown->name, name);
        } else {
            QCOMPARE(location->path, text);
        }
    }

    // The server refuses such an address before anything else, and does not repeat it.
    void aPasswordOnTheCommandLineIsRefusedUnseen() {
        QProcess server;
        server.start(QStringLiteral(VESK_SERVER_BINARY),
                     {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"),
                      QStringLiteral("postgresql://vesk:s3cr3t@127.0.0.1/chat")});
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitCode(), 2);
        const QByteArray said = server.readAllStandardError() + server.readAllStandardOutput();
        QVERIFY2(said.contains("--db-password-file"), said.constData());
        QVERIFY(!said.contains("s3cr3t"));
    }

    void forwardedClients_data() {
        QTest::addColumn<QStringList>("trusted");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QByteArray>("forwardedFor");
        QTest::addColumn<QString>("client");
        const QStringList proxy{QStringLiteral("10.0.0.1")};
        const QStringList two{QStringLiteral("10.0.0.0/24"), QStringLiteral("192.168.1.7")};
        QTest::newRow("no proxy configured")
            << QStringList() << "10.0.0.1" << QByteArray("203.0.113.5") << "10.0.0.1";
        QTest::newRow("from the proxy")
            << proxy << "10.0.0.1" << QByteArray("203.0.113.5") << "203.0.113.5";
        QTest::newRow("from the proxy, mapped")
            << proxy << "::ffff:10.0.0.1" << QByteArray("203.0.113.5") << "203.0.113.5";
        QTest::newRow("not from the proxy")
            << proxy << "198.51.100.2" << QByteArray("203.0.113.5") << "198.51.100.2";
        QTest::newRow("a forged entry before the real one")
            << proxy << "10.0.0.1" << QByteArray("6.6.6.6, 203.0.113.5") << "203.0.113.5";
        QTest::newRow("through two proxies")
            << two << "10.0.0.9" << QByteArray("203.0.113.5, 192.168.1.7") << "203.0.113.5";
        QTest::newRow("no header") << proxy << "10.0.0.1" << QByteArray() << "10.0.0.1";
        QTest::newRow("garbage") << proxy << "10.0.0.1" << QByteArray("unknown") << "10.0.0.1";
        QTest::newRow("IPv6 client")
            << proxy << "10.0.0.1" << QByteArray(" 2001:db8::1 ") << "2001:db8::1";
    }
    void forwardedClients() {
        QFETCH(QStringList, trusted);
        QFETCH(QString, peer);
        QFETCH(QByteArray, forwardedFor);
        QFETCH(QString, client);
        TrustedProxies proxies;
        for (const QString& entry : trusted)
            QVERIFY(proxies.add(entry));
        QCOMPARE(proxies.clientOf(QHostAddress(peer), forwardedFor), client);
    }

    void proxyAddressesAreChecked() {
        TrustedProxies proxies;
        QVERIFY(!proxies.add(QStringLiteral("proxy.internal")));
        QVERIFY(!proxies.add(QStringLiteral("10.0.0.0/99")));
        QVERIFY(proxies.isEmpty());
    }

    // Three instances started at once over one new PostgreSQL database: each comes up, the
    // schema is made once, and what one stores the others read. An SQLite file serves one
    // process (a new one is switched to its log mode by the first), so there the later two
    // start together over the file the first made.
    void instancesStartedTogetherMigrateOnce() {
        ServerProcess first;
        ServerProcess second(first.databaseArguments());
        ServerProcess third(first.databaseArguments());
        QList<ServerProcess*> together{&second, &third};
        if (first.usesPostgres())
            together.prepend(&first);
        else
            QVERIFY(first.start());
        // Started before any of them is waited for.
        for (ServerProcess* server : together)
            QVERIFY(server->launch());
        for (ServerProcess* server : together)
            QVERIFY2(server->waitListening(), server->log().constData());
        Http one(first), two(second), three(third);
        const Account ann = registerAccount(one, QStringLiteral("Анна"));
        QVERIFY(!ann.id.isEmpty());
        QCOMPARE(two.get("/api/users/me", ann.token).status, 200);
        QCOMPARE(three.get("/api/users/me", ann.token).status, 200);
        {
            QSqlDatabase db = openStoredDatabase(first, QStringLiteral("schema"));
            QSqlQuery version(QStringLiteral("SELECT version FROM schema_version"), db);
            QVERIFY(version.next());
            QCOMPARE(version.value(0).toInt(), 6);
            QVERIFY(!version.next());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("schema"));
        for (ServerProcess* server : {&first, &second, &third})
            QVERIFY(!server->log().contains("error"));
    }

    // The server's connection is ended from the database's side, as a restart of it would:
    // the request that meets the dead connection may fail, the ones after it are served.
    void aLostConnectionIsOpenedAgain() {
        if (!test_database::postgres())
            QSKIP("an SQLite file has no connection to lose");
        ServerProcess server;
        QVERIFY(server.start());
        Http http(server);
        const Account ann = registerAccount(http, QStringLiteral("Анна"));
        const QString group = createGroup(http, ann, {});
        QVERIFY(test_database::runOnCluster(
            QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                           "datname = '%1' AND pid <> pg_backend_pid()")
                .arg(server.postgresName())));
        // The backend ends a moment after it is told to.
        QVERIFY(waitUntil([&] {
            QByteArray count;
            return test_database::runOnCluster(
                       QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = '%1'")
                           .arg(server.postgresName()),
                       &count) &&
                   count.trimmed() == "0";
        }));
        const int first = http.get("/api/users", ann.token).status;
        QVERIFY2(first == 200 || first == 500, QByteArray::number(first).constData());
        QCOMPARE(http.get("/api/users", ann.token).status, 200);
        const Reply posted = http.post("/api/messages",
                                       {{"chat_id", group.toStdString()},
                                        {"chat_type", "group"},
                                        {"sender_name", "a"},
                                        {"text", "снова на связи"}},
                                       ann.token);
        QCOMPARE(posted.status, 201);
        QCOMPARE(
            http.get("/api/messages?chat_id=" + group.toLatin1() + "&chat_type=group", ann.token)
                .json["messages"]
                .size(),
            size_t(1));
        QVERIFY(waitUntil([&] { return server.log().contains("is open again"); }));
    }
};

QTEST_GUILESS_MAIN(TestSharedStorage)
#include "tst_shared_storage.moc"
