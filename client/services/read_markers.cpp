/*
 * Sends read marks with at most one request running per chat. mark() stores the newest id and
 * either starts _send or leaves the id to the one already running, which loops until nothing new
 * is pending. clear() empties _chats and raises _generation, which tells a _send resuming later
 * that its entry is gone.
 */
#include "services/read_markers.h"

#include "services/api_client.h"
#include "utils/url_encoding.h"

#include <QPointer>

namespace {

Json markBody(const QString& chatType, const QString& messageId) {
    Json body = Json::object();
    body["chat_type"] = chatType.toStdString();
    body["message_id"] = messageId.toStdString();
    return body;
}

} // namespace

void ReadMarkers::mark(const QString& chatId, const QString& chatType, const QString& messageId) {
    if (messageId.isEmpty())
        return;
    Chat& chat = _chats[chatId];
    chat.type = chatType;
    if (chat.inFlight) {
        // Overwrites an older waiting id: with m1 in flight, marking m2 and then m3 sends m3 next
        // and m2 never.
        chat.pending = messageId;
        return;
    }
    if (chat.sent == messageId)
        return;
    chat.pending = messageId;
    _send(chatId);
}

void ReadMarkers::clear() {
    ++_generation;
    _chats.clear();
}

QCoro::Task<void> ReadMarkers::_send(QString chatId) {
    const QPointer<ReadMarkers> self(this);
    const quint64 generation = _generation;
    ApiClient& api = _api;
    while (true) {
        Chat& chat = _chats[chatId];
        const QString messageId = std::exchange(chat.pending, QString());
        if (messageId.isEmpty() || messageId == chat.sent) {
            chat.inFlight = false;
            co_return;
        }
        chat.inFlight = true;
        Json body = markBody(chat.type, messageId);
        QString path =
            QStringLiteral("/api/chats/") + encodePathSegment(chatId) + QStringLiteral("/read");
        bool stored = false;
        try {
            co_await api.put(std::move(path), std::move(body));
            stored = true;
        } catch (...) {
            // Silent: the next mark tries again.
        }
        // Comes before any member access, as this object may be gone; after clear(), a lookup in
        // _chats would create the entry anew.
        if (!self || generation != _generation)
            co_return;
        // Looked up again, because inserts during the wait may have moved the hash's entries and
        // left the earlier reference dangling.
        Chat& after = _chats[chatId];
        if (stored) {
            after.sent = messageId;
            Q_EMIT marked(chatId, messageId);
            // A listener of marked() may have deleted this object or called clear().
            if (!self || generation != _generation)
                co_return;
        }
        if (_chats[chatId].pending.isEmpty()) {
            _chats[chatId].inFlight = false;
            co_return;
        }
    }
}
