/*
 * Tests the update service against a scripted local server, from the version question to the
 * hand-over to the installer. A version check either gives a package address or nothing, whatever
 * went wrong. An update runs in a fixed order: key and folders are checked, the package and then
 * its signature are fetched, and only a verified archive is unpacked and handed over. The tests
 * pin that order through the list of requested paths, and look at the disk afterwards to see that
 * a failed update leaves nothing behind.
 */
#include "services/update_service.h"
#include "support/fake_service.h"
#include "support/package_signer.h"
#include "support/test_files.h"
#include "support/update_fixture.h"
#include "support/zip_writer.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs the coroutine to its end with the event loop turning, which the scripted server in this
// same thread needs in order to answer.
std::optional<QString> check(UpdateService& service) {
    std::optional<QString> result;
    QCoro::waitFor([&]() -> QCoro::Task<void> { result = co_await service.checkForUpdate(); }());
    return result;
}

using Headers = QList<QPair<QByteArray, QByteArray>>;
using Signed = Updater::Signed;
using Key = Updater::Key;

// Joined as plain text without escaping, so the arguments must not contain quotes or backslashes.
QByteArray versionBody(const QByteArray& version, const QByteArray& url) {
    return "{\"version\":\"" + version + "\",\"url\":\"" + url + "\"}";
}

} // namespace

Q_DECLARE_METATYPE(Updater::Signed)
Q_DECLARE_METATYPE(Updater::Key)
Q_DECLARE_METATYPE(UpdateOutcome)

class TestUpdateService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clientVersion() { QCOMPARE(UpdateService::clientVersion(), QString(VESK_CLIENT_VERSION)); }

    void versionAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("body");
        // A QVariant can tell "no update" (invalid) from an address (a string) in a single column.
        QTest::addColumn<QVariant>("expected"); // invalid: none

        const QVariant none;
        const QByteArray pkg = "http://127.0.0.1:1/vesk.zip";
        const Headers json;
        QTest::newRow("newer") << 200 << json << versionBody("1.3.0", pkg)
                               << QVariant(QString(pkg));
        // Versions are compared for being different, not for being higher, so the service can also
        // send clients back to an earlier one.
        QTest::newRow("older is offered too")
            << 200 << json << versionBody("1.0.0", pkg) << QVariant(QString(pkg));
        QTest::newRow("any other text")
            << 200 << json << QByteArray(R"({"version":"abc","url":"x"})")
            << QVariant(QString("x"));
        // The address is present, so only the equal version can be the reason for no offer.
        QTest::newRow("same version")
            << 200 << json << versionBody(VESK_CLIENT_VERSION, "x") << none;
        QTest::newRow("no url") << 200 << json << QByteArray(R"({"version":"9.9.9"})") << none;
        QTest::newRow("null url") << 200 << json << QByteArray(R"({"version":"9.9.9","url":null})")
                                  << none;
        QTest::newRow("no version") << 200 << json << QByteArray(R"({"url":"x"})") << none;
        // The number is not turned into the text "2", which would differ from the client's version
        // and be offered.
        QTest::newRow("numeric version")
            << 200 << json << QByteArray(R"({"version":2,"url":"x"})") << none;
        QTest::newRow("numeric url")
            << 200 << json << QByteArray(R"({"version":"9.9.9","url":5})") << none;
        QTest::newRow("not an object") << 200 << json << QByteArray(R"(["9.9.9","x"])") << none;
        QTest::newRow("not json") << 200 << Headers{{"Content-Type", "text/html"}}
                                  << QByteArray("<html></html>") << none;
        // The body would be a valid offer. Only status 200 makes it count, and other success codes
        // don't.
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
        // Presence is compared first, so the value is read only when there is one.
        QCOMPARE(result.has_value(), expected.isValid());
        if (result) {
            QCOMPARE(*result, expected.toString());
        }
        // One question per check: a bad answer isn't asked for again.
        QCOMPARE(fake.requests().size(), 1);
    }

    void requestCarriesNoToken() {
        FakeService fake;
        fake.onJson("GET", "/api/version", 200, R"({"version":"1.2.22","url":"x"})");
        UpdateService service(fake.origin());
        check(service);
        // value(0) gives an empty request if none arrived, so the comparison below fails instead
        // of reading past the end.
        const auto request = fake.requests().value(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QString("/api/version"));
        QVERIFY(!request.headers.contains("authorization"));
        QVERIFY(!request.headers.contains("content-type"));
    }

    void slowServiceGivesNone() {
        FakeService fake;
        fake.onJson("GET", "/api/version", 200, R"({"version":"9.9.9","url":"x"})", 1500);
        // The limit of 150 ms is a tenth of the server's delay. Returning before 1400 ms therefore
        // shows that the limit ended the wait and not the answer.
        UpdateService service(fake.origin(), UpdateService::Timeouts{150});
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(check(service), std::optional<QString>());
        QVERIFY(clock.elapsed() < 1400);
    }

    void unreachableServiceGivesNone() {
        // Listening and closing again yields a port that was free a moment ago, so the connection
        // is refused.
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
        // Only the scheme changes. Host and port still lead to the running server, so a request
        // sent in spite of it would be recorded.
        UpdateService service(fake.origin().replace("http://", "ws://"));
        QCOMPARE(check(service), std::optional<QString>());
        // A request still under way gets time to arrive before the list is checked.
        QTest::qWait(50);
        QVERIFY(fake.requests().isEmpty());
    }

    void signedPackageIsUnpackedAndHandedOver() {
        Updater u;
        const QByteArray package = standInPackage();
        u.publish(package, Signed::Good);
        // A leftover of an earlier attempt goes before unpacking.
        QVERIFY(QDir().mkpath(u.temp.filePath("vesk_update/old")));
        // Attached before the update starts, so no report is missed.
        QSignalSpy progress(&u.service(), &UpdateService::downloadProgress);

        QCOMPARE(u.update(), UpdateOutcome::HandedOver);
        QCOMPARE(u.exits, 1);
        QCOMPARE(u.installer->handOvers, QStringList{u.work.path()});
        // The order counts too: the signature is fetched after the package.
        QCOMPARE(u.paths(), (QStringList{Updater::kPackagePath, Updater::kSignaturePath}));
        for (const auto& r : u.fake.requests())
            QVERIFY(!r.headers.contains("authorization"));
        QFile archive(u.archive());
        QVERIFY(archive.open(QIODevice::ReadOnly));
        // Unlike after a failure, the archive stays on disk after the hand-over, byte for byte as
        // published.
        QCOMPARE(archive.readAll(), package);
        // The permissions recorded in the archive must be restored, or the new program could not
        // be started.
        QVERIFY(QFileInfo(u.unpacked("vesk_messenger")).isExecutable());
        QVERIFY(QFileInfo::exists(u.unpacked("icons/vesk-messenger.png")));
        QVERIFY(!QFileInfo::exists(u.unpacked("old")));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(package.size()));
    }

    void refusedUpdates_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<Signed>("how");
        QTest::addColumn<Key>("key");
        QTest::addColumn<bool>("escaping");
        QTest::addColumn<UpdateOutcome>("outcome");
        QTest::addColumn<QStringList>("requests");

        const QStringList both{Updater::kPackagePath, Updater::kSignaturePath};
        // With the package refused there is nothing to verify, so the signature isn't requested.
        QTest::newRow("package 404")
            << 404 << Signed::Good << Key::Publisher << false << UpdateOutcome::Stopped
            << QStringList{Updater::kPackagePath};
        QTest::newRow("tampered archive") << 200 << Signed::OtherBytes << Key::Publisher << false
                                          << UpdateOutcome::NotAuthentic << both;
        QTest::newRow("wrong key") << 200 << Signed::WrongKey << Key::Publisher << false
                                   << UpdateOutcome::NotAuthentic << both;
        QTest::newRow("missing signature") << 200 << Signed::Missing << Key::Publisher << false
                                           << UpdateOutcome::NotAuthentic << both;
        QTest::newRow("legacy form") << 200 << Signed::Legacy << Key::Publisher << false
                                     << UpdateOutcome::NotAuthentic << both;
        // Without a key no signature could ever pass, so the update ends before its first request.
        QTest::newRow("empty built-in key") << 200 << Signed::Good << Key::Empty << false
                                            << UpdateOutcome::NotAuthentic << QStringList{};
        // The signature is good, so this archive gets past the check and must be stopped by
        // unpacking. That is why the outcome is Damaged and not NotAuthentic.
        QTest::newRow("signed, with an escaping entry")
            << 200 << Signed::Good << Key::Publisher << true << UpdateOutcome::Damaged << both;
    }
    void refusedUpdates() {
        QFETCH(int, status);
        QFETCH(Signed, how);
        QFETCH(Key, key);
        QFETCH(bool, escaping);
        QFETCH(UpdateOutcome, outcome);
        QFETCH(QStringList, requests);
        Updater u(key);
        // An ordinary entry comes before the escaping one, so the test also sees whether a refused
        // archive leaves its harmless part unpacked.
        const QByteArray package = escaping ? makeZip({ZipEntry::file("vesk_messenger", "x", 0755),
                                                       ZipEntry::file("../../escape", "x")})
                                            : standInPackage();
        u.publish(package, how, status);

        QCOMPARE(u.update(), outcome);
        QCOMPARE(u.paths(), requests);
        QCOMPARE(u.exits, 0);
        QVERIFY(u.installer->handOvers.isEmpty());
        QVERIFY(!QFileInfo::exists(u.archive()));
        QVERIFY(!QFileInfo::exists(u.unpacked("vesk_messenger")));
        // The entry's name climbs two levels, so both the temporary folder and the one above it
        // are searched for the file.
        QVERIFY(!QFileInfo::exists(u.temp.filePath("escape")));
        QVERIFY(!QFileInfo::exists(QFileInfo(u.temp.path()).path() + "/escape"));
    }

    // A service that stops sending: the update fails once nothing has come for the stall
    // limit, and nothing of the download is left.
    void stalledDownloadFails_data() {
        QTest::addColumn<QString>("stalling");
        QTest::addColumn<double>("share"); // of its bytes sent before it goes quiet
        // The limit also covers a server that accepts the request and then sends nothing at all.
        QTest::newRow("package, before its first byte") << Updater::kPackagePath << 0.0;
        QTest::newRow("package, halfway") << Updater::kPackagePath << 0.5;
        // The package has arrived in full by then, yet it must be removed as well, because it was
        // never verified.
        QTest::newRow("signature, halfway") << Updater::kSignaturePath << 0.5;
    }
    void stalledDownloadFails() {
        QFETCH(QString, stalling);
        QFETCH(double, share);
        Updater u(Key::Publisher, 300);
        const QByteArray package = standInPackage();
        u.publishStalling(package, stalling, share);
        QSignalSpy progress(&u.service(), &UpdateService::downloadProgress);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(u.update(), UpdateOutcome::Stalled);
        // Guards against failing at once for some other reason: the outcome may come only after
        // the 300 ms of silence.
        QVERIFY2(clock.elapsed() >= 300, "failed before the limit");
        QVERIFY(!QFileInfo::exists(u.archive()));
        QVERIFY(!QFileInfo::exists(u.unpacked("vesk_messenger")));
        QCOMPARE(u.exits, 0);
        QVERIFY(u.installer->handOvers.isEmpty());
        // Byte counts are checked only where part of the package arrived. A share of 0 sends none,
        // and in the signature row the package itself is complete. With a share of 0.5, the last
        // report must name half the bytes as received and the full size as the total.
        if (stalling == Updater::kPackagePath && share > 0) {
            QVERIFY(!progress.isEmpty());
            QCOMPARE(progress.last().at(0).toLongLong(), qint64(package.size() * share));
            QCOMPARE(progress.last().at(1).toLongLong(), qint64(package.size()));
        }
    }

    void cancelStopsTheDownloadAndCleansUp() {
        Updater u; // the stall limit's 30 s: only the cancel ends this download
        const QByteArray package = standInPackage();
        u.publishStalling(package, Updater::kPackagePath, 0.5);
        // Stays at -1 until the first report with bytes in it. Later reports then find it set and
        // don't cancel again.
        qint64 partial = -1;
        // Called while update() below is still waiting, which is how the cancel lands in the
        // middle of a download. The slot takes only the first of the signal's arguments, and Qt
        // drops the rest.
        connect(&u.service(), &UpdateService::downloadProgress, this, [&](qint64 received) {
            if (received > 0 && partial < 0) {
                partial = QFileInfo(u.archive()).size();
                u.service().cancelDownload();
            }
        });
        QCOMPARE(u.update(), UpdateOutcome::Cancelled);
        QVERIFY(partial >= 0); // it was being written
        QVERIFY(!QFileInfo::exists(u.archive()));
        // The signature was never asked for, so the cancel ended the whole update and not just the
        // package's transfer.
        QCOMPARE(u.paths(), QStringList{Updater::kPackagePath});
        QCOMPARE(u.exits, 0);
    }

    void refusedDownloadKeepsAnEarlierArchive() {
        Updater u;
        u.publish(standInPackage(), Signed::Good, 404);
        // Placed where the download would go. A refusal by status must leave this file as it was,
        // neither emptied nor deleted with the failed attempt.
        QVERIFY(test_files::write(u.archive(), "an earlier download"));
        QCOMPARE(u.update(), UpdateOutcome::Stopped);
        QCOMPARE(test_files::read(u.archive()), QByteArray("an earlier download"));
    }

    void unwritableWorkingDirectoryIsReportedBeforeDownload_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("read-only") << true;
        QTest::newRow("gone") << false;
    }
    void unwritableWorkingDirectoryIsReportedBeforeDownload() {
        QFETCH(bool, readOnly);
        Updater u;
        u.publish(standInPackage(), Signed::Good);
        // Permissions don't hold back every user: root can write to a read-only folder, and the
        // case can't be set up then.
        if (!u.spoilWorkDir(readOnly))
            QSKIP("running as a user who may write anywhere");
        // Kept in a variable so the folder can be restored before the first comparison, which
        // would leave the function on failure and skip the restoring.
        const UpdateOutcome outcome = u.update();
        u.restoreWorkDir();
        QCOMPARE(outcome, UpdateOutcome::WorkDirReadOnly);
        QVERIFY(u.fake.requests().isEmpty());
        QCOMPARE(u.exits, 0);
    }

    void noPrivateFolderStopsBeforeDownload() {
        Updater u;
        u.publish(standInPackage(), Signed::Good);
        // Assembled by hand to replace one piece: the source of the temporary folder reports that
        // it has none. The key is the real one, so a missing key can't be what stops the update.
        UpdateService::Setup setup;
        setup.publicKey = u.publisher.publicKey();
        setup.tempDir = [] { return std::optional<QString>(); };
        setup.exitProcess = [] { QFAIL("must not end"); };
        UpdateService service(u.fake.origin(), UpdateService::Timeouts{}, std::move(setup));
        // Starts with the opposite of what is expected, so the comparison can't pass unless the
        // coroutine has set it.
        UpdateOutcome outcome = UpdateOutcome::HandedOver;
        QCoro::waitFor([&]() -> QCoro::Task<void> {
            outcome = co_await service.downloadAndUpdate(u.packageUrl());
        }());
        QCOMPARE(outcome, UpdateOutcome::Stopped);
        QVERIFY(u.fake.requests().isEmpty());
    }
};

// No window is needed, only the event loop that the network calls run on.
QTEST_GUILESS_MAIN(TestUpdateService)
#include "tst_update_service.moc"
