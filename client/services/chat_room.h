#pragma once

#include "models/message_model.h"
#include "services/ws_client.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class ApiClient;

// The live side of one conversation: its chat connection, read into typed events.
// Frames the room sends that no conversation understands are dropped here, so the
// screen only ever meets messages. Disposed with its owner.
class ChatRoom : public QObject {
    Q_OBJECT
public:
    ChatRoom(const ApiClient& api, QObject* parent = nullptr);
    ~ChatRoom() override;

    // Joins `roomId` as `uid` (the join's name is "user"), not waited for: a connection
    // that cannot be made leaves the conversation as it is.
    void join(const QString& roomId, const QString& uid);
    // Tells the room's other connections about an edit the service has taken.
    void sendEdit(const QString& messageId, const QString& text);
    // Closes the connection; no event follows.
    void dispose();

    WsClient* connection() const { return _ws.get(); }

Q_SIGNALS:
    void added(const MessageModel& message);
    void edited(const QString& messageId, const QString& text);
    void deleted(const QString& messageId);
    // The whole conversation, replacing what is shown; unreadable elements left out.
    void history(const QList<MessageModel>& messages);

private:
    void _read(const Json& event);

    std::unique_ptr<WsClient> _ws;
};
