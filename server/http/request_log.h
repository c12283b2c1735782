#pragma once

#include <QByteArray>
#include <QString>

// One line per request on stderr: method, path, status, duration. Never a query, a header
// or a body, so no token, password or message text reaches the log.
namespace RequestLog {

void write(const QString& method, const QString& path, int status, qint64 nanoseconds);
// Any other line ("internal error: ...", a Qt warning), in order with the requests and
// with control characters escaped, so that no text can forge a line.
void note(const QByteArray& text);
// Qt's own warnings go through note() instead of straight to stderr.
void takeQtMessages();

} // namespace RequestLog
