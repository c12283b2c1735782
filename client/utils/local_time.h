#pragma once

#include <QDate>
#include <QTime>
#include <QtGlobal>

// Local calendar day and clock time of UTC instants (milliseconds since 1970). The zone's
// offset is cached for the span between two of its transitions: going through the C
// library instead re-reads the zone file on every conversion.
namespace local_time {

// The zone's offset from UTC at `ms`, in seconds.
int offsetSeconds(qint64 ms);
// Whole local days since 1970-01-01 (negative before it).
qint64 dayNumber(qint64 ms);
QDate date(qint64 ms);
QTime time(qint64 ms);
QDate dateOfDay(qint64 dayNumber);
// Forgets the cached zone (after the system zone changed).
void reset();

} // namespace local_time
