#pragma once

#include "events/event_relay.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QWebSocket;

// The signed-in users' own streams ("/ws/user"): every connection of a user gets that
// user's events, in the order of their numbers. Live delivery only; a client that
// missed something reads the log from its cursor.
class UserStreamHub : public QObject, public EventSink {
    Q_OBJECT
public:
    using QObject::QObject;

    // The connection is told at once where the log stands, `after`, and gets the events
    // numbered after it.
    void add(const QString& userId, QWebSocket* socket, qint64 after);
    void deliver(const QString& userId, qint64 seq, const QByteArray& eventText) override;
    int connectionCount(const QString& userId) const { return _streams.value(userId).size(); }

Q_SIGNALS:
    // The user's last connection here has gone.
    void emptied(const QString& userId);

private:
    struct Stream {
        QWebSocket* socket;
        qint64 after;
    };

    void _remove(QWebSocket* socket);

    QHash<QString, QList<Stream>> _streams;
    QHash<QWebSocket*, QString> _userOf;
};
