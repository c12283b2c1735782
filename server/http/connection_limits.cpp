/*
 * Works out how many connections may be open, from the configured number or else from the
 * process's descriptor limit.
 */
#include "http/connection_limits.h"

#include <sys/resource.h>

namespace {

constexpr int kReservedDescriptors = 48;

} // namespace

int ConnectionLimits::effectiveMaxConnections() const {
    if (maxConnections > 0)
        return maxConnections;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 100000;
    // A limit of 1024 gives 976 and one of 50 gives the floor of 8; capping at 1000000 first keeps
    // the cast within int.
    return qMax(8, int(qMin<rlim_t>(limit.rlim_cur, 1000000)) - kReservedDescriptors);
}
