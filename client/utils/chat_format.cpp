#include "utils/chat_format.h"

#include <QLocale>

namespace chat_format {

namespace {
const QLocale& russian() {
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}
} // namespace

QString dateSeparator(const QDate& day, const QDate& today) {
    const qint64 days = day.daysTo(today);
    if (days == 0)
        return QStringLiteral("Сегодня");
    if (days == 1)
        return QStringLiteral("Вчера");
    // Qt writes the genitive month name for "MMMM" after a day number: "5 марта 2024".
    return russian().toString(day, QStringLiteral("d MMMM yyyy"));
}

QString messageTime(const QDateTime& time) {
    return russian().toString(time, QStringLiteral("HH:mm"));
}

bool opensGroup(const QString& previousSenderId, qint64 previousMs, const QString& senderId,
                qint64 ms) {
    if (previousSenderId != senderId)
        return true;
    // Integer division rounds toward zero: 5 min 59 s is 5 whole minutes.
    return (ms - previousMs) / 60000 > kGroupMinutes;
}

} // namespace chat_format
