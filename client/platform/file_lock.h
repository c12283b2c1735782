#pragma once

#include <QString>

namespace platform {

// Opens `path` for writing (created when missing, emptied when present; never written)
// and locks the whole file exclusively without waiting. Returns the open handle, or -1
// when the file cannot be opened or another process holds the lock.
int openExclusiveLock(const QString& path);

// Closes a handle from openExclusiveLock; the lock goes with it.
void closeLock(int handle);

} // namespace platform
