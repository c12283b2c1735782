#pragma once

#include <QByteArray>
#include <QList>
#include <algorithm>

namespace bench {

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

} // namespace bench
