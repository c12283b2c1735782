/*
 * Turns message dates, times and senders into the Russian texts of the conversation view, and
 * decides where a new message group begins. The functions keep no state beyond one shared locale,
 * and today's date is passed in by the caller.
 */
#include "utils/chat_format.h"

#include "models/message_model.h"
#include "utils/local_time.h"

#include <QLocale>
#include <QStringList>

namespace chat_format {

namespace {
const QLocale& russian() {
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}
} // namespace

QString dateSeparator(const QDate& day, const QDate& today) {
    // Negative for a day after today, which therefore gets the full date.
    const qint64 days = day.daysTo(today);
    if (days == 0)
        return QStringLiteral("Сегодня");
    if (days == 1)
        return QStringLiteral("Вчера");
    // Qt writes the genitive month name for "MMMM" after a day number: "5 марта 2024".
    return russian().toString(day, QStringLiteral("d MMMM yyyy"));
}

QString messageTime(qint64 ms) {
    return russian().toString(local_time::time(ms), QStringLiteral("HH:mm"));
}

bool opensGroup(const QString& previousSenderId, qint64 previousMs, const QString& senderId,
                qint64 ms) {
    // Time counts only for the same sender. A message stamped earlier than the one before gives a
    // negative gap and stays in the group.
    if (previousSenderId != senderId)
        return true;
    // Integer division rounds toward zero: 5 min 59 s is 5 whole minutes.
    return (ms - previousMs) / 60000 > kGroupMinutes;
}

QString accessibleDetails(const MessageModel& message) {
    QStringList parts{message.senderName};
    if (message.replyTo)
        parts << QStringLiteral("в ответ на ") + message.replyTo->user;
    parts << messageTime(message.createdAt);
    if (message.edited)
        parts << QStringLiteral("отредактировано");
    return parts.join(QStringLiteral(", "));
}

} // namespace chat_format
