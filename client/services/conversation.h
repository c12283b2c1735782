#pragma once

#include "models/message_model.h"
#include "services/chat_room.h"
#include "services/chat_service.h"
#include "services/history_loader.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

class ApiClient;
class ListedMessages;

// One open conversation without its screen: the history read in pages, the live room,
// and the user's own posts, edits and deletions. It tells its reader what to list through
// typed signals and asks the reader (`listed`) what is listed already, so a message is
// listed once whichever way it arrives.
class Conversation : public QObject {
    Q_OBJECT
public:
    struct Chat {
        QString id;
        bool isPrivate = true;
        QString myId;
        QString myName; // the sender name of the user's posts
    };
    struct Options {
        ChatRoom::Options room;
        HistoryLoader::Pages pages;
    };
    // Why the whole list is replaced.
    enum class Whole {
        Opening, // the first page, before anything was shown
        Room,    // the room sent the whole conversation
    };
    Q_ENUM(Whole)

    Conversation(ApiClient& api, const ListedMessages& listed, Chat chat, Options options,
                 QObject* parent = nullptr);
    ~Conversation() override;

    // Reads the first page (not waited for) and joins the room.
    void start();
    // Posts a message, listed at once from the service's answer; throws on failure.
    QCoro::Task<void> send(QString text, std::optional<ReplyTo> reply);
    // Edits a message at the service, then tells the room; throws on failure.
    QCoro::Task<void> edit(QString messageId, QString text);
    // Not waited for; the message goes when the room reports the deletion.
    void remove(const QString& messageId);
    // One page older than the oldest message listed (a larger one with `forSearch`),
    // oldest first, for the reader to list before the others. Handed over rather than
    // signalled, so that a page of thousands is moved, not copied. Empty when no page
    // came: everything is in, a read is already under way, or it failed.
    QCoro::Task<QList<MessageModel>> loadOlder(bool forSearch);

    bool complete() const { return _history.complete(); }
    ChatRoom::Link link() const { return _room.link(); }
    QString chatType() const;

Q_SIGNALS:
    void replaced(const QList<MessageModel>& messages, Conversation::Whole why);
    // One message after those listed.
    void added(const MessageModel& message);
    void edited(const QString& messageId, const QString& text);
    void removed(const QString& messageId);
    void linkChanged(ChatRoom::Link link);

private:
    QCoro::Task<void> _open();
    void _onAdded(const MessageModel& message);
    void _onWhole(const QList<MessageModel>& messages);
    void _merge(const QList<MessageModel>& history, const QSet<QString>& liveIds);

    const ListedMessages& _listed;
    Chat _chat;
    ChatService _service;
    HistoryLoader _history;
    ChatRoom _room;
    // Own messages listed from the post's answer whose room event has not come yet.
    QSet<QString> _echoPending;
};
