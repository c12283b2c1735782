#include "rooms/chat_room_hub.h"

#include "rooms/outbox.h"
#include "rooms/text_frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTcpSocket>
#include <QWebSocket>
#include <utility>

namespace {

const auto kFlushEvent = QEvent::Type(QEvent::registerEventType());

} // namespace

void ChatRoomHub::add(const QString& roomId, QWebSocket* socket, QTcpSocket* wire, qint64 after) {
    _rooms[roomId].append({socket, wire, after});
    _roomOf.insert(socket, roomId);
    // Frames after the join change nothing: edits and deletions arrive over REST.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { remove(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { remove(socket); });
}

void ChatRoomHub::remove(QWebSocket* socket) {
    const auto it = _roomOf.find(socket);
    if (it == _roomOf.end())
        return;
    const QString roomId = it.value();
    _roomOf.erase(it);
    auto room = _rooms.find(roomId);
    if (room == _rooms.end())
        return;
    room->removeIf([socket](const Listener& l) { return l.socket == socket; });
    if (room->isEmpty()) {
        _rooms.erase(room);
        Q_EMIT emptied(roomId);
    }
}

void ChatRoomHub::deliver(const QString& roomId, qint64 seq, const QByteArray& eventText) {
    if (!_rooms.contains(roomId))
        return;
    // Sent in the next turn of the event loop, after the answer to the request that caused
    // it, together with whatever else this turn produced. It goes behind the rest of that
    // turn's work, a commit of posts above all: under load the events of two commits share
    // one write to each listener.
    _pending.append({roomId, seq, eventText});
    if (_pending.size() == 1)
        QCoreApplication::postEvent(this, new QEvent(kFlushEvent), Qt::LowEventPriority);
}

bool ChatRoomHub::event(QEvent* event) {
    if (event->type() != kFlushEvent)
        return QObject::event(event);
    flush();
    return true;
}

void ChatRoomHub::flush() {
    const QList<Pending> events = std::exchange(_pending, {});
    // Grouped by room, each room's events keeping their order.
    QHash<QString, Texts> byRoom;
    QList<QString> order;
    for (const Pending& event : events) {
        Texts& texts = byRoom[event.roomId];
        if (texts.texts.isEmpty())
            order.append(event.roomId);
        texts.seqs.append(event.seq);
        texts.texts.append(event.text);
    }
    for (const QString& roomId : order) {
        // A dropped connection leaves the room meanwhile: walk a copy.
        sendTo(_rooms.value(roomId), byRoom.value(roomId));
    }
}

void ChatRoomHub::sendTo(const QList<Listener>& room, const Texts& texts) {
    // Framed once for the whole room: one write of the same bytes per connection.
    QByteArray frames;
    for (const QByteArray& text : texts.texts)
        TextFrame::append(frames, text);
    for (const Listener& listener : room) {
        // A connection that joined after some of these were numbered has them already.
        const bool all = listener.after < texts.seqs.first();
        if (listener.wire && all) {
            Outbox::sendFrames(listener.socket, listener.wire, frames);
            continue;
        }
        for (qsizetype i = 0; i < texts.texts.size(); ++i) {
            if (texts.seqs[i] <= listener.after)
                continue;
            if (!Outbox::send(listener.socket, QString::fromUtf8(texts.texts[i])))
                break;
        }
    }
}
