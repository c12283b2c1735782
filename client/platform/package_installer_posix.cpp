/*
 * Unpacks an update on a worker thread and starts the sh script that installs it. The steps share
 * the paths made by files(): unpack() must have succeeded before handOver(), whose script copies
 * from the unpack directory. After handOver() the script runs on its own, and the client has to
 * end while the script sleeps.
 */
#include "platform/installer_scripts.h"
#include "platform/package_installer.h"
#include "platform/zip_unpack.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtConcurrent>

namespace platform {
namespace {

class PosixPackageInstaller : public PackageInstaller {
public:
    UpdateFiles files(const QString& tempDir) const override {
        return {tempDir + QStringLiteral("/vesk_update.zip"),
                tempDir + QStringLiteral("/vesk_update"), tempDir + QStringLiteral("/update.sh")};
    }

    QCoro::Task<bool> unpack(const UpdateFiles& files) override {
        // Off the window's thread: a large package must not freeze it. The future is a
        // named local (docs/coroutines.md).
        QFuture<bool> done = QtConcurrent::run(
            [](const QString& archive, const QString& unpackPath) {
                // Files left from an earlier package would otherwise be copied into the
                // installation along with the new ones.
                QDir unpackDir(unpackPath);
                if (unpackDir.exists() && !unpackDir.removeRecursively())
                    return false;
                if (!QDir().mkpath(unpackPath))
                    return false;
                return unpackZip(archive, unpackPath);
            },
            files.archive, files.unpackDir);
        co_return co_await done;
    }

    bool handOver(const UpdateFiles& files, const QString& workDir) override {
        QFile script(files.script);
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const QByteArray text = shInstallerScript(files.unpackDir, workDir).toUtf8();
        // The write is buffered, so a full disk may show up only at the flush; a script cut short
        // must not be started.
        if (script.write(text) != text.size() || !script.flush())
            return false;
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        script.close();
        // The detached shell outlives the client. True means that it started, not that the copy
        // succeeded.
        return QProcess::startDetached(QStringLiteral("/bin/sh"), {files.script}, workDir);
    }
};

} // namespace

std::unique_ptr<PackageInstaller> makePackageInstaller() {
    return std::make_unique<PosixPackageInstaller>();
}

} // namespace platform
