#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

struct MessageModel;

// Pure formatting rules of the conversation view, kept apart so they can be tested
// against a fixed clock.
namespace chat_format {

// Longest pause between two messages of one sender that still keeps them in one group.
constexpr qint64 kGroupMinutes = 5;

// The text of the separator above the first message of `day`: "Сегодня", "Вчера", or
// the date in Russian ("5 марта 2024"). Days are calendar days, so a day that lasts
// 23 or 25 hours around a clock change still counts as one.
QString dateSeparator(const QDate& day, const QDate& today);

// "HH:mm" of an instant (milliseconds since 1970 UTC) in local time.
QString messageTime(qint64 ms);

// What a screen reader says of a message besides its text: the sender, the quoted
// sender, the time and the edited mark ("Вера, в ответ на Ваня, 09:05, отредактировано").
QString accessibleDetails(const MessageModel& message);

// Whether a message opens a new group after the one before it: another sender, or more
// than kGroupMinutes whole minutes (rounded toward zero) between the two.
bool opensGroup(const QString& previousSenderId, qint64 previousMs, const QString& senderId,
                qint64 ms);

} // namespace chat_format
