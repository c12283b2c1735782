#pragma once

#include <QDateTime>

// The server's clock: milliseconds since 1970-01-01 UTC.
inline qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}
