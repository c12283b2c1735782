#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <algorithm>

namespace bench {

inline double median(QList<double> values) {
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// "median X ms (range A–B)" of `values`.
inline QByteArray summary(QList<double> values, const char* unit = "ms") {
    if (values.isEmpty())
        return "no samples";
    std::sort(values.begin(), values.end());
    return QByteArray("median ") + QByteArray::number(values[values.size() / 2], 'f', 1) + ' ' +
           unit + " (range " + QByteArray::number(values.first(), 'f', 1) + "–" +
           QByteArray::number(values.last(), 'f', 1) + ' ' + unit + ", " +
           QByteArray::number(values.size()) + " runs)";
}

// The figure beside the floor measured in the same run: "..., 1.32× the floor's median
// (pairs 1.10–1.61)", each pair a start of both taken one after the other.
inline QByteArray againstFloor(const QList<double>& values, const QList<double>& floor,
                               const char* unit = "ms") {
    QList<double> pairs;
    for (qsizetype i = 0; i < std::min(values.size(), floor.size()); ++i) {
        if (floor[i] > 0)
            pairs << values[i] / floor[i];
    }
    std::sort(pairs.begin(), pairs.end());
    QByteArray out = summary(values, unit);
    if (pairs.isEmpty() || median(floor) <= 0)
        return out;
    return out + ", " + QByteArray::number(median(values) / median(floor), 'f', 2) +
           "× the floor's median (pairs " + QByteArray::number(pairs.first(), 'f', 2) + "–" +
           QByteArray::number(pairs.last(), 'f', 2) + ")";
}

// The machine's load averages now, as /proc/loadavg has them ("1, 5 and 15 minutes").
inline QByteArray load() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    const QList<QByteArray> parts = file.readAll().split(' ');
    return parts.size() >= 3 ? parts[0] + ' ' + parts[1] + ' ' + parts[2] : "unknown";
}

} // namespace bench
