#include "services/conversation.h"

#include "services/history_merge.h"
#include "services/listed_messages.h"

#include <QPointer>

Conversation::Conversation(ApiClient& api, const ListedMessages& listed, Chat chat, Options options,
                           QObject* parent)
    : QObject(parent), _listed(listed), _chat(std::move(chat)), _service(api),
      _history(_service, _chat.id, chatType(), options.pages),
      _room(api, _service, options.room, this) {
    connect(&_room, &ChatRoom::added, this, &Conversation::_onAdded);
    connect(&_room, &ChatRoom::edited, this, &Conversation::edited);
    connect(&_room, &ChatRoom::deleted, this, &Conversation::removed);
    connect(&_room, &ChatRoom::history, this, &Conversation::_onWhole);
    connect(&_room, &ChatRoom::resynced, this, &Conversation::_merge);
    connect(&_room, &ChatRoom::linkChanged, this, &Conversation::linkChanged);
}

Conversation::~Conversation() {
    // The room goes first, so no event reaches a half-destroyed conversation.
    _room.dispose();
}

QString Conversation::chatType() const {
    return _chat.isPrivate ? QStringLiteral("private") : QStringLiteral("group");
}

void Conversation::start() {
    _open();
    _room.join(_chat.id, _chat.myId, chatType());
}

QCoro::Task<void> Conversation::_open() {
    const QPointer<Conversation> self(this);
    const QList<MessageModel> messages = co_await _history.first();
    if (!self)
        co_return;
    // Events that arrived meanwhile go with the old content.
    Q_EMIT replaced(messages, Whole::Opening);
}

QCoro::Task<QList<MessageModel>> Conversation::loadOlder(bool forSearch) {
    const MessageModel* oldest = _listed.oldest();
    if (_history.complete() || _history.busy() || !oldest)
        co_return QList<MessageModel>();
    co_return co_await _history.older(oldest->id, forSearch);
}

QCoro::Task<void> Conversation::send(QString text, std::optional<ReplyTo> reply) {
    const QPointer<Conversation> self(this);
    // Named locals, not temporaries in the co_await (docs/coroutines.md).
    std::optional<QString> groupId;
    std::optional<QString> privateChatId;
    (_chat.isPrivate ? privateChatId : groupId) = _chat.id;
    std::optional<MessageModel> accepted =
        co_await _service.send(groupId, privateChatId, reply, text, _chat.myName);
    // What the service stored is listed at once, even when the room's event never comes
    // (a dropped connection); the event then finds it listed.
    if (!self || !accepted || _listed.contains(accepted->id))
        co_return;
    _echoPending.insert(accepted->id);
    Q_EMIT added(*accepted);
}

QCoro::Task<void> Conversation::edit(QString messageId, QString text) {
    const QPointer<Conversation> self(this);
    co_await _service.edit(messageId, text);
    // Then the room tells its other connections.
    if (self)
        _room.sendEdit(messageId, text);
}

void Conversation::remove(const QString& messageId) {
    _service.del(messageId);
}

void Conversation::_onAdded(const MessageModel& message) {
    // Our own post may already be listed from the service's answer to it.
    if (_echoPending.remove(message.id) && _listed.contains(message.id))
        return;
    Q_EMIT added(message);
}

void Conversation::_onWhole(const QList<MessageModel>& messages) {
    _history.setWhole();
    Q_EMIT replaced(messages, Whole::Room);
}

void Conversation::_merge(const QList<MessageModel>& history, const QSet<QString>& liveIds) {
    // Only what differs is applied, so the reader keeps their place in the list.
    const HistoryChanges changes = compareHistory(_listed.messages(), history, liveIds);
    for (const QString& id : changes.removed)
        Q_EMIT removed(id);
    for (const MessageModel& message : changes.changed)
        Q_EMIT edited(message.id, message.text);
    for (const MessageModel& message : changes.added)
        Q_EMIT added(message);
}
