/*
 * Drives an update attempt from published package to hand-over. The constructor wires an
 * UpdateService to the fake origin, a publisher key and two temporary folders; publish() or
 * publishStalling() then sets what gets served, and update() runs the download and returns its
 * outcome. After that a test can look at exits, installer, paths() and the files under temp. The
 * service's callbacks capture this object's address, so it must not be moved or copied once built.
 */
#pragma once

#include "services/update_service.h"
#include "services/update_state.h"
#include "support/fake_service.h"
#include "support/package_signer.h"
#include "support/recording_installer.h"

#include <QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

// The self-updater against a FakeService, with its own publisher key, private folder,
// working folder, a recorded hand-over and a recorded exit.
struct Updater {
    enum class Signed { Good, OtherBytes, WrongKey, Missing, Legacy };
    enum class Key { Publisher, Empty };

    static inline const QString kPackagePath = QStringLiteral("/packages/vesk_messenger.zip");
    static inline const QString kSignaturePath = kPackagePath + QStringLiteral(".minisig");

    FakeService fake;
    PackageSigner publisher;
    QTemporaryDir temp;
    QTemporaryDir work;
    // Initialised from work, so it has to stay declared after it.
    QString workPath = work.path(); // the client's working folder
    // The constructor passes ownership to the service's setup; this pointer is kept for tests to
    // look at and must not be deleted here.
    RecordingInstaller* installer = new RecordingInstaller;
    int exits = 0;
    // Declared last, so it is destroyed first, while the folders and the counter its callbacks use
    // still exist.
    std::unique_ptr<UpdateState> state;

    explicit Updater(Key key = Key::Publisher, int stallMs = 30000,
                     UpdateState::Installer whoInstalls = UpdateState::Installer::Self) {
        UpdateService::Setup setup;
        setup.publicKey = key == Key::Publisher ? publisher.publicKey() : QString();
        setup.tempDir = [this] { return std::optional<QString>(temp.path()); };
        // Read at call time, so spoilWorkDir() takes effect on a service that is already built.
        setup.workDir = [this] { return workPath; };
        setup.installer.reset(installer);
        setup.exitProcess = [this] { ++exits; };
        state = std::make_unique<UpdateState>(
            std::make_unique<UpdateService>(fake.origin(), UpdateService::Timeouts{10000, stallMs},
                                            std::move(setup)),
            whoInstalls);
    }

    UpdateService& service() { return state->service(); }
    QString packageUrl() const { return fake.origin() + kPackagePath; }

    void publish(const QByteArray& package, Signed how, int status = 200, int delayMs = 0) {
        fake.on("GET", kPackagePath,
                {status, {{"Content-Type", "application/zip"}}, package, delayMs});
        QByteArray signature;
        switch (how) {
        case Signed::Good:
            signature = publisher.sign(package);
            break;
        case Signed::OtherBytes:
            // The right key, but over the package plus eight more bytes, so the signature does not
            // match what is served.
            signature = publisher.sign(package + "tampered");
            break;
        case Signed::WrongKey:
            signature = PackageSigner().sign(package);
            break;
        case Signed::Legacy:
            signature = publisher.sign(package, PackageSigner::Form::Legacy);
            break;
        case Signed::Missing:
            // Returns before the signature path gets a reply; the package itself is already
            // registered.
            return;
        }
        fake.on("GET", kSignaturePath, {200, {{"Content-Type", "text/plain"}}, signature, 0});
    }

    // A signed package whose file at `path` (the package or its signature) stops coming
    // after `share` of its bytes, the connection left open and silent.
    void publishStalling(const QByteArray& package, const QString& path, double share) {
        publish(package, Signed::Good);
        const QByteArray body = path == kPackagePath ? package : publisher.sign(package);
        FakeService::Reply reply{200, {{"Content-Type", "application/octet-stream"}}, body, 0};
        // The product is cut to a whole byte count: 5 bytes at a share of 0.5 stall after 2.
        reply.stallAfterBytes = int(body.size() * share);
        fake.on("GET", path, reply);
    }

    UpdateOutcome update() {
        UpdateOutcome outcome = UpdateOutcome::Stopped;
        // The closure is a temporary that lives until this statement ends, and waitFor blocks
        // within it, so the coroutine's references stay valid.
        QCoro::waitFor([&]() -> QCoro::Task<void> {
            outcome = co_await service().downloadAndUpdate(packageUrl());
        }());
        return outcome;
    }

    // Makes the working folder one the client cannot write to: read-only, or gone.
    // False when this user may write even to a read-only folder.
    bool spoilWorkDir(bool readOnly) {
        if (!readOnly) {
            workPath = work.filePath("gone");
            return true;
        }
        QFile::setPermissions(workPath, QFile::ReadOwner | QFile::ExeOwner);
        // Asks the system instead of assuming: a superuser can still write here, and the result is
        // then false.
        return !QFileInfo(workPath).isWritable();
    }
    void restoreWorkDir() {
        // Uses work.path(), as workPath may point at "gone". Without write permission the
        // temporary folder's contents could not be removed.
        QFile::setPermissions(work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString archive() const { return temp.filePath("vesk_update.zip"); }
    QString unpacked(const QString& name) const { return temp.filePath("vesk_update/" + name); }
    // Paths requested so far, in order.
    QStringList paths() const {
        QStringList out;
        for (const auto& r : fake.requests())
            out << r.path;
        return out;
    }
};
