#include "http/request_log.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

namespace RequestLog {

namespace {

// Lines wait for the end of the current turn of the event loop and go out together: one
// write for a burst of requests instead of one each.
struct Pending {
    QByteArray lines;
    bool scheduled = false;
    ~Pending() { flush(); }
    void flush() {
        std::fwrite(lines.constData(), 1, size_t(lines.size()), stderr);
        std::fflush(stderr);
        lines.clear();
        scheduled = false;
    }
};

Pending& pending() {
    static Pending instance;
    return instance;
}

constexpr qsizetype kFlushBytes = 64 * 1024;

} // namespace

void write(const QString& method, const QString& path, int status, qint64 nanoseconds) {
    // The path is printed percent-encoded so that no control character can forge a line.
    const QByteArray safePath = path.toUtf8().toPercentEncoding("/:@-._~!$&'()*+,;=");
    const QByteArray safeMethod = method.toUtf8().toPercentEncoding();
    char duration[32];
    std::snprintf(duration, sizeof duration, " %d %.1f ms\n", status, double(nanoseconds) / 1e6);
    Pending& p = pending();
    p.lines += safeMethod + ' ' + safePath + duration;
    if (p.lines.size() >= kFlushBytes || !QCoreApplication::instance()) {
        p.flush();
    } else if (!p.scheduled) {
        p.scheduled = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [] { pending().flush(); });
    }
}

} // namespace RequestLog
