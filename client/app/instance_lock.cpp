#include "app/instance_lock.h"

#include "platform/file_lock.h"
#include "platform/user_temp_dir.h"

QString InstanceLock::defaultPath() {
    const auto dir = platform::userTempDir();
    if (!dir)
        return {};
    return *dir + QLatin1Char('/') + QLatin1String(kFileName);
}

std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const QString& path) {
    if (path.isEmpty())
        return nullptr;
    const int handle = platform::openExclusiveLock(path);
    if (handle < 0)
        return nullptr;
    return std::unique_ptr<InstanceLock>(new InstanceLock(handle));
}

InstanceLock::~InstanceLock() {
    platform::closeLock(_handle);
}
