// The whole self-update on Linux: a client started in a working folder of its own is
// offered a newer version by vesk_server, accepts the prompt, downloads and verifies
// the signed package, hands over to the installer script and ends; the script installs
// the package and starts the new "vesk_messenger", a stand-in that leaves a marker.
#include "app/start_up.h"
#include "app/vesk_app.h"
#include "screens/update/update_prompt.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "services/update_service.h"
#include "services/update_state.h"
#include "support/memory_token_store.h"
#include "support/package_signer.h"
#include "support/server_process.h"
#include "support/test_files.h"
#include "support/ui_find.h"
#include "support/zip_writer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The child process's part: the client as a user runs it, who clicks "Обновить".
const char* const kClientMode = "VESK_UPDATE_E2E_CLIENT";

int runClient(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString origin = qEnvironmentVariable("VESK_E2E_ORIGIN");
    MemoryTokenStore store;
    ApiClient api(origin, &store);
    AuthService auth(api);
    QCoro::waitFor(auth.registerUser("upd@example.com", "upd", "long password", "Обновляющий"));
    if (!auth.user())
        return 2;

    UpdateService::Setup setup;
    setup.publicKey = qEnvironmentVariable("VESK_E2E_KEY");
    UpdateState updates(
        std::make_unique<UpdateService>(origin, UpdateService::Timeouts{}, std::move(setup)));
    std::unique_ptr<VeskApp> root;
    startUp(auth, updates, root);

    // Nothing but a successful hand-over ends this process with status 0.
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(3); });
    if (!QTest::qWaitFor([&] { return root && root->findChild<UpdatePrompt*>(); }, 10000))
        return 4;
    auto* prompt = root->findChild<UpdatePrompt*>();
    if (!QTest::qWaitFor([&] { return prompt->isVisible(); }, 5000))
        return 5;
    QTest::mouseClick(ui::button(prompt, QStringLiteral("Обновить")), Qt::LeftButton);
    return app.exec() == 0 ? 6 : 7;
}

} // namespace

class TestUpdateE2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void acceptedUpdateInstallsAndStartsTheNewClient() {
        QTemporaryDir served, runtime, work;
        QVERIFY(QFile::setPermissions(runtime.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const PackageSigner publisher;
        const QByteArray package = standInPackage();
        QVERIFY(test_files::write(served.filePath("vesk_messenger.zip"), package));
        QVERIFY(test_files::write(served.filePath("vesk_messenger.zip.minisig"),
                                  publisher.sign(package)));
        QVERIFY(test_files::write(work.filePath("vesk_messenger"), "the old client"));

        // No --package-url: the server names the package it serves itself.
        ServerProcess server({"--client-version", "9.9.9", "--packages", served.path()});
        QVERIFY2(server.start(), server.log().constData());

        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kClientMode, "1");
        env.insert("VESK_E2E_ORIGIN", server.origin());
        env.insert("VESK_E2E_KEY", publisher.publicKey());
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        client.setProcessEnvironment(env);
        client.setWorkingDirectory(work.path());
        client.setProcessChannelMode(QProcess::ForwardedChannels);
        client.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(client.waitForStarted(5000));
        QVERIFY(client.waitForFinished(30000));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);

        // The script waits 2 s for the client to end, then installs and starts.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(work.filePath("marker")), 15000);
        QTRY_COMPARE(test_files::read(work.filePath("marker")),
                     QFile::encodeName(work.path()) + "\n0\n");
        QVERIFY(test_files::read(work.filePath("vesk_messenger")).startsWith("#!/bin/sh"));
        QVERIFY(QFileInfo(work.filePath("vesk_messenger")).isExecutable());
        QVERIFY(QFileInfo::exists(work.filePath("icons/vesk-messenger.png")));
        QTRY_VERIFY(!QFileInfo::exists(runtime.filePath("update.sh")));
        QCOMPARE(test_files::read(runtime.filePath("vesk_update.zip")), package);
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kClientMode))
        return runClient(argc, argv);
    QApplication app(argc, argv);
    TestUpdateE2e test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_update_e2e.moc"
