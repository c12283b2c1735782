#pragma once

#include "models/message_model.h"
#include "services/api_client.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// REST access to the messages of one conversation. getMessages never fails (any failure
// is an empty history); send, edit and del pass every failure on to the caller.
class ChatService {
public:
    explicit ChatService(ApiClient& client);

    // Oldest first. `chatType` is "private" or "group".
    QCoro::Task<QList<MessageModel>> getMessages(QString chatId, QString chatType);
    // Exactly one of groupId and privateChatId is given. Yields the stored message when the
    // service's answer carries a readable one under "message" (ours does; others may not).
    QCoro::Task<std::optional<MessageModel>> send(std::optional<QString> groupId,
                                                  std::optional<QString> privateChatId,
                                                  std::optional<ReplyTo> replyTo, QString text,
                                                  QString senderName);
    QCoro::Task<void> edit(QString messageId, QString text);
    QCoro::Task<void> del(QString messageId);

private:
    ApiClient& _client;
};
