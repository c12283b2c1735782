#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

namespace platform {

// Where an update's files go inside the user's private temporary directory. Not an
// aggregate (docs/coroutines.md).
struct UpdateFiles {
    UpdateFiles(QString archivePath, QString unpackPath, QString scriptPath)
        : archive(std::move(archivePath)), unpackDir(std::move(unpackPath)),
          script(std::move(scriptPath)) {}

    QString archive;   // the downloaded package
    QString unpackDir; // its contents
    QString script;    // the installer script
};

// Hands a verified package over to the system: unpacks it and starts a detached script
// that waits for the client to end, copies the files over the working directory and
// starts the new client.
class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;

    virtual UpdateFiles files(const QString& tempDir) const = 0;

    // Removes a leftover unpack directory, then unpacks the archive into it. False when
    // the archive is refused (an entry that would land outside) or cannot be unpacked.
    // `files` must outlive the wait.
    virtual QCoro::Task<bool> unpack(const UpdateFiles& files) = 0;

    // Writes the installer script and starts it detached. False when that fails.
    virtual bool handOver(const UpdateFiles& files, const QString& workDir) = 0;
};

// The installer of this platform.
std::unique_ptr<PackageInstaller> makePackageInstaller();

} // namespace platform
