/*
 * Unpacks an update with a PowerShell process and starts the batch script that installs it through
 * cmd.exe. files() fixes the paths both steps use, and unpack() has to finish before handOver(),
 * since the script copies whatever the unpack directory holds. All paths put into the command and
 * the script use backslashes.
 */
#include "platform/installer_scripts.h"
#include "platform/package_installer.h"

#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace platform {
namespace {

class WindowsPackageInstaller : public PackageInstaller {
public:
    UpdateFiles files(const QString& tempDir) const override {
        const QString temp = QDir::toNativeSeparators(tempDir);
        return {temp + QStringLiteral("\\vesk_update.zip"), temp + QStringLiteral("\\vesk_update"),
                temp + QStringLiteral("\\update.bat")};
    }

    // PowerShell's exit status is not examined: a failed unpack is not detected here.
    QCoro::Task<bool> unpack(const UpdateFiles& files) override {
        QDir unpackDir(files.unpackDir);
        // Starts from an empty place, so that files of an earlier package are not installed again;
        // Expand-Archive creates the directory.
        if (unpackDir.exists() && !unpackDir.removeRecursively())
            co_return false;
        QProcess powershell;
        powershell.setProgram(QStringLiteral("powershell"));
        powershell.setArguments({QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                                 expandArchiveCommand(files.archive, files.unpackDir)});
        // Awaiting the process keeps the event loop running meanwhile. False here means PowerShell
        // could not be started.
        if (!co_await qCoro(powershell).start())
            co_return false;
        // -1 waits without a time limit, however long a large package takes.
        co_await qCoro(powershell).waitForFinished(-1);
        co_return true;
    }

    bool handOver(const UpdateFiles& files, const QString& workDir) override {
        QFile script(files.script);
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // files() has already made the unpack path native; the working directory is converted
        // here.
        const QByteArray text =
            batchInstallerScript(files.unpackDir, QDir::toNativeSeparators(workDir)).toLocal8Bit();
        if (script.write(text) != text.size() || !script.flush())
            return false;
        // Closed before the start, so that cmd.exe finds the whole script and can delete it at the
        // end.
        script.close();
        return QProcess::startDetached(QStringLiteral("cmd.exe"),
                                       {QStringLiteral("/c"), files.script}, workDir);
    }
};

} // namespace

std::unique_ptr<PackageInstaller> makePackageInstaller() {
    return std::make_unique<WindowsPackageInstaller>();
}

} // namespace platform
