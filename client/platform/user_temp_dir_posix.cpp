/*
 * Picks a per-user temporary directory: the runtime directory if it qualifies, else one named
 * after the uid, both admitted by the same ownership and mode check.
 */
#include "platform/user_temp_dir.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool isPrivateDir(const QString& path) {
    struct stat info {};
    // lstat does not follow a final symlink, so a link fails the directory test below even when
    // its target would pass.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // 0700 & 077 is 0 and passes; 0750 & 077 is 050 and fails.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

std::optional<QString> userTempDir() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateDir(runtime))
        return QDir::cleanPath(runtime);

    const QString own = QDir::cleanPath(QDir::tempPath()) +
                        QStringLiteral("/vesk-%1").arg(static_cast<qulonglong>(::getuid()));
    const QByteArray native = QFile::encodeName(own);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    // Whether we just made it or found it: it must be ours and closed to everyone else.
    if (!isPrivateDir(own))
        return std::nullopt;
    return own;
}

} // namespace platform
