#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>

// The unread counts a directory answer carried (a service extension): by friend id in
// the friends list, by server id in the servers list, as of a number of the user's log.
struct ListedCounts {
    enum class Kind { Friends, Groups };
    Kind kind = Kind::Friends;
    QHash<QString, int> unread;
    QHash<QString, qint64> lastMessageAt;
    qint64 seq = 0;
};
Q_DECLARE_METATYPE(ListedCounts)
