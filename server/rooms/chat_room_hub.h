#pragma once

#include "http/json.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QWebSocket;

// The joined connections of every chat room; events go to all of them, the author's too,
// in the order they were broadcast.
class ChatRoomHub : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void add(const QString& roomId, QWebSocket* socket);
    void broadcast(const QString& roomId, const Json& event);
    int connectionCount(const QString& roomId) const { return _rooms.value(roomId).size(); }

private:
    struct Pending {
        QString roomId;
        QString frame;
    };

    void remove(QWebSocket* socket);
    void flush();

    QHash<QString, QList<QWebSocket*>> _rooms;
    QHash<QWebSocket*, QString> _roomOf;
    QList<Pending> _pending;
};
