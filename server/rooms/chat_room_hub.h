#pragma once

#include "events/event_relay.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpSocket;
class QWebSocket;

// The joined connections of every chat room; events go to all of them, the author's too,
// in the order of their numbers.
class ChatRoomHub : public QObject, public EventSink {
    Q_OBJECT
public:
    using QObject::QObject;

    // `wire` is the TCP connection under `socket`; without it events go through the
    // WebSocket one by one. The connection gets the events numbered after `after`.
    void add(const QString& roomId, QWebSocket* socket, QTcpSocket* wire, qint64 after);
    // The event's JSON text.
    void deliver(const QString& roomId, qint64 seq, const QByteArray& eventText) override;
    int connectionCount(const QString& roomId) const { return _rooms.value(roomId).size(); }

Q_SIGNALS:
    // The room's last connection here has gone.
    void emptied(const QString& roomId);

protected:
    bool event(QEvent* event) override;

private:
    struct Listener {
        QWebSocket* socket;
        QPointer<QTcpSocket> wire;
        qint64 after;
    };
    struct Pending {
        QString roomId;
        qint64 seq;
        QByteArray text;
    };
    struct Texts {
        QList<qint64> seqs;
        QList<QByteArray> texts;
    };

    void remove(QWebSocket* socket);
    void flush();
    void sendTo(const QList<Listener>& room, const Texts& texts);

    QHash<QString, QList<Listener>> _rooms;
    QHash<QWebSocket*, QString> _roomOf;
    QList<Pending> _pending;
};
