#include "platform/memory_release.h"

#include <QThreadPool>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void returnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
    // Setting the bound also keeps it fixed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void releaseFreeMemoryInBackground() {
    QThreadPool::globalInstance()->start(&releaseFreeMemory);
}

} // namespace platform
