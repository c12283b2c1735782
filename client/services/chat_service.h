#pragma once

#include "models/message_model.h"
#include "services/api_client.h"
#include "services/search_answer.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// Optional paging keys of the history read. A service that does not know them answers
// with the whole history; HistoryLoader tells the two apart.
struct HistoryQuery {
    std::optional<int> limit;      // "limit": at most this many, the newest ones
    std::optional<QString> before; // "before": only messages older than this message id
};

// REST access to the messages of one conversation. getMessages and getPage never fail
// (any failure is an empty or no history); send, edit and del pass every failure on.
class ChatService {
public:
    explicit ChatService(ApiClient& client);

    // Oldest first. `chatType` is "private" or "group".
    QCoro::Task<QList<MessageModel>> getMessages(QString chatId, QString chatType);
    // The history answer for `query`, read off the UI thread, oldest first; none when the
    // read failed or the answer is malformed.
    QCoro::Task<std::optional<QList<MessageModel>>> getPage(QString chatId, QString chatType,
                                                            HistoryQuery query);
    // What a search with the service's "q" came to.
    struct Search {
        enum class Outcome {
            Found,
            NotSearched, // the service answered with the history: it does not search
            Failed,
        };
        Outcome outcome = Outcome::Failed;
        FoundMessages found;
    };
    // The newest `limit` messages whose text, lower-cased, contains `query`, older than the
    // message `before` when given; read off the UI thread.
    QCoro::Task<Search> search(QString chatId, QString chatType, QString query,
                               std::optional<QString> before, int limit);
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
