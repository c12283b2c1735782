/*
 * Turns UTC milliseconds into local days and clock times by adding the zone offset and splitting
 * the sum into whole days and a remainder. The offset comes from a per-thread span of instants
 * that share it; the zone is asked only when an instant falls outside that span. Resetting renews
 * the calling thread's cache alone.
 */
#include "utils/local_time.h"

#include <QDateTime>
#include <QTimeZone>
#include <limits>

namespace local_time {

namespace {

constexpr qint64 kDayMs = 86'400'000;
constexpr qint64 kEpochJulianDay = 2'440'588;

struct Span {
    qint64 from = 1; // empty until the first look-up
    qint64 to = 0;
    int offset = 0;
};

// One cache per thread: nothing is shared, so nothing needs a lock.
struct Cache {
    QTimeZone zone = QTimeZone::systemTimeZone();
    Span span;
};

Cache& cache() {
    thread_local Cache c;
    return c;
}

// Rounds down where C++ division rounds toward zero: -1 ms divided by a day gives -1, not 0, so an
// instant just before 1970 belongs to the previous day.
qint64 floorDiv(qint64 a, qint64 b) {
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

int offsetSeconds(qint64 ms) {
    Cache& c = cache();
    if (ms >= c.span.from && ms < c.span.to)
        return c.span.offset;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    Span span{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
              c.zone.offsetFromUtc(at)};
    if (c.zone.hasTransitions()) {
        // The search is for a transition strictly earlier than its argument, so the extra
        // millisecond lets one exactly at `ms` open the span.
        const QTimeZone::OffsetData before = c.zone.previousTransition(at.addMSecs(1));
        if (before.atUtc.isValid())
            span.from = before.atUtc.toMSecsSinceEpoch();
        const QTimeZone::OffsetData after = c.zone.nextTransition(at);
        if (after.atUtc.isValid())
            span.to = after.atUtc.toMSecsSinceEpoch();
        if (span.from > ms || span.to <= ms) // the zone data disagrees: cache nothing
            span = Span{ms, ms + 1, span.offset};
    }
    c.span = span;
    return span.offset;
}

qint64 dayNumber(qint64 ms) {
    return floorDiv(ms + qint64(offsetSeconds(ms)) * 1000, kDayMs);
}

QDate dateOfDay(qint64 day) {
    return QDate::fromJulianDay(kEpochJulianDay + day);
}

QDate date(qint64 ms) {
    return dateOfDay(dayNumber(ms));
}

QTime time(qint64 ms) {
    const qint64 local = ms + qint64(offsetSeconds(ms)) * 1000;
    return QTime::fromMSecsSinceStartOfDay(int(local - floorDiv(local, kDayMs) * kDayMs));
}

void reset() {
    cache() = Cache{};
}

} // namespace local_time
