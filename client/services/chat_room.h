#pragma once

#include "models/message_model.h"
#include "services/room_link.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <optional>

class ApiClient;
class ChatService;

// The live side of one conversation: its chat connection, read into typed events.
// Frames the room sends that no conversation understands are dropped here, so the
// screen only ever meets messages.
//
// A connection that fails or drops is made again after a growing wait. A service that
// numbers its events (an extension) is asked on the new connection for what followed the
// last one seen, and replays it before the live events; otherwise, or when it cannot, the
// history is read again and handed over for merging, so that what was posted, edited or
// deleted during the gap shows. An event seen already is not handed on twice. Disposed
// with its owner.
class ChatRoom : public QObject {
    Q_OBJECT
public:
    using Link = RoomLink::State;
    struct Options {
        RetrySchedule::Options retry;
    };

    // `history` reads the conversation again after a loss.
    ChatRoom(ApiClient& api, ChatService& history, Options options, QObject* parent = nullptr);
    ~ChatRoom() override;

    // Joins `roomId` as `uid` (the join's name is "user"), not waited for. `chatType`
    // ("private" or "group") is what the history is read again with.
    void join(const QString& roomId, const QString& uid, const QString& chatType);
    // Tells the room's other connections about an edit the service has taken.
    void sendEdit(const QString& messageId, const QString& text);
    // Closes the connection; no event follows and no new connection is made.
    void dispose();

    Link link() const { return _link.state(); }
    // The current connection; none while waiting to try again.
    WsClient* connection() const { return _link.connection(); }

Q_SIGNALS:
    void added(const MessageModel& message);
    void edited(const QString& messageId, const QString& text);
    void deleted(const QString& messageId);
    // The whole conversation, replacing what is shown; unreadable elements left out.
    void history(const QList<MessageModel>& messages);
    // Back after a loss: the history read again, and the ids that live events touched
    // after it was asked for (those events are newer than it).
    void resynced(const QList<MessageModel>& history, const QSet<QString>& liveIds);
    void linkChanged(RoomLink::State link);

private:
    QCoro::Task<void> _open(RoomLink::Address address);
    QCoro::Task<void> _resync();
    void _onRestored();
    void _onLink(RoomLink::State state);
    // False for an event whose number was seen already.
    bool _advance(const nlohmann::ordered_json& frame);
    void _read(const nlohmann::ordered_json& frame);

    ChatService& _service;
    RoomLink _link;
    QString _roomId;
    QString _chatType;
    // A resync in flight and the ids that live events touched meanwhile.
    quint64 _resyncRound = 0;
    bool _resyncing = false;
    QSet<QString> _liveIds;
    std::optional<qint64> _cursor; // the last event number seen, when the service numbers them
};
