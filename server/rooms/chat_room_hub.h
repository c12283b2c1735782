#pragma once

#include "http/json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpSocket;
class QWebSocket;

// The joined connections of every chat room; events go to all of them, the author's too,
// in the order they were broadcast.
class ChatRoomHub : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // `wire` is the TCP connection under `socket`; without it events go through the
    // WebSocket one by one.
    void add(const QString& roomId, QWebSocket* socket, QTcpSocket* wire = nullptr);
    void broadcast(const QString& roomId, const Json& event);
    // The event's JSON text, serialised by the caller.
    void broadcast(const QString& roomId, QByteArray eventText);
    int connectionCount(const QString& roomId) const { return _rooms.value(roomId).size(); }

protected:
    bool event(QEvent* event) override;

private:
    struct Listener {
        QWebSocket* socket;
        QPointer<QTcpSocket> wire;
    };
    struct Pending {
        QString roomId;
        QByteArray text;
    };

    void remove(QWebSocket* socket);
    void flush();
    void sendTo(const QList<Listener>& room, const QList<QByteArray>& texts);

    QHash<QString, QList<Listener>> _rooms;
    QHash<QWebSocket*, QString> _roomOf;
    QList<Pending> _pending;
};
