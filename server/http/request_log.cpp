#include "http/request_log.h"

#include <QCoreApplication>
#include <QThread>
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

bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void append(const QByteArray& line) {
    if (!onMainThread()) {
        // Worker threads (the password hashes) write their line at once, in one call.
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        return;
    }
    Pending& p = pending();
    p.lines += line;
    if (p.lines.size() >= kFlushBytes || !QCoreApplication::instance()) {
        p.flush();
    } else if (!p.scheduled) {
        p.scheduled = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [] { pending().flush(); });
    }
}

void qtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    static const char* const kinds[] = {"debug", "warning", "critical", "fatal", "info"};
    const int kind = int(type);
    note(QByteArray("qt ") + (kind >= 0 && kind < 5 ? kinds[kind] : "message") + ": " +
         text.toUtf8());
    if (type == QtFatalMsg && onMainThread())
        pending().flush();
}

} // namespace

void note(const QByteArray& text) {
    QByteArray line;
    line.reserve(text.size() + 1);
    for (const char c : text) {
        if (quint8(c) < 0x20 || c == 0x7f)
            line += '%' + QByteArray::number(quint8(c), 16).rightJustified(2, '0').toUpper();
        else
            line += c;
    }
    append(line + '\n');
}

void takeQtMessages() {
    qInstallMessageHandler(qtMessage);
}

void write(const QString& method, const QString& path, int status, qint64 nanoseconds) {
    // The path is printed percent-encoded so that no control character can forge a line.
    const QByteArray safePath = path.toUtf8().toPercentEncoding("/:@-._~!$&'()*+,;=");
    const QByteArray safeMethod = method.toUtf8().toPercentEncoding();
    char duration[32];
    std::snprintf(duration, sizeof duration, " %d %.1f ms\n", status, double(nanoseconds) / 1e6);
    append(safeMethod + ' ' + safePath + duration);
}

} // namespace RequestLog
