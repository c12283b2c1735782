#include "screens/home/chat_ids.h"

QString privateChatId(const QString& userA, const QString& userB) {
    // QString orders by UTF-16 code units, which is what every client must agree on.
    const bool aFirst = QString::compare(userA, userB, Qt::CaseSensitive) <= 0;
    return aFirst ? userA + u'_' + userB : userB + u'_' + userA;
}

QString voiceChannelId(const QString& groupId) {
    return groupId + QStringLiteral("_voice");
}
