#include "http/request_log.h"

#include <cstdio>

namespace RequestLog {

void write(const QString& method, const QString& path, int status, qint64 nanoseconds) {
    // The path is printed percent-encoded so that no control character can forge a line.
    const QByteArray safePath = path.toUtf8().toPercentEncoding("/:@-._~!$&'()*+,;=");
    const QByteArray safeMethod = method.toUtf8().toPercentEncoding();
    std::fprintf(stderr, "%s %s %d %.1f ms\n", safeMethod.constData(), safePath.constData(), status,
                 double(nanoseconds) / 1e6);
    std::fflush(stderr);
}

} // namespace RequestLog
