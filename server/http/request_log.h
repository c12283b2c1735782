#pragma once

#include <QByteArray>
#include <QString>

// One line per request on stderr: method, path, status, duration. Never a query, a header
// or a body, so no token, password or message text reaches the log.
namespace RequestLog {

void write(const QString& method, const QString& path, int status, qint64 nanoseconds);

} // namespace RequestLog
