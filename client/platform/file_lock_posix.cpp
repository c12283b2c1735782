#include "platform/file_lock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

int openExclusiveLock(const QString& path) {
    // O_NOFOLLOW: never lock (or empty) whatever a symlink at that name points to.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    // flock covers the whole file however long it grows, and dies with the process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void closeLock(int handle) {
    if (handle >= 0)
        ::close(handle);
}

} // namespace platform
