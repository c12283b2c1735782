#pragma once

#include <QString>
#include <memory>

// The single-instance lock: an exclusive lock on a file in the user's private
// temporary directory, held for as long as the object lives (main keeps it for the
// whole process). The file itself is left in place and reused by the next start.
class InstanceLock {
public:
    static constexpr const char* kFileName = "vesk_messenger.lock";

    // "<user temp dir>/vesk_messenger.lock", or empty when there is no private
    // temporary directory to put it in.
    static QString defaultPath();

    // The lock on `path`, or null when it is held by another process or the file
    // cannot be opened.
    static std::unique_ptr<InstanceLock> tryAcquire(const QString& path);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int handle) : _handle(handle) {}
    int _handle;
};
