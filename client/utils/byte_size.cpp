/*
 * Formats a byte count as Russian text in the largest fitting unit, up to ГБ.
 */
#include "utils/byte_size.h"

#include <QLocale>
#include <array>

QString formatByteSize(qint64 bytes) {
    static const std::array<QString, 4> units{QStringLiteral("Б"), QStringLiteral("КБ"),
                                              QStringLiteral("МБ"), QStringLiteral("ГБ")};
    // Negative counts show as 0.
    if (bytes < 1024)
        return QStringLiteral("%1 %2").arg(qMax<qint64>(bytes, 0)).arg(units[0]);
    double value = double(bytes);
    size_t unit = 0;
    // Up a unit before "1024,0" would show.
    while (value >= 1023.95 && unit + 1 < units.size()) {
        // 1048524 bytes stay "1023,9 КБ"; 1048525 pass the limit and become "1,0 МБ".
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QLocale(QLocale::Russian).toString(value, 'f', 1),
                                       units[unit]);
}
