#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QWebSocket;

// The signed-in users' own streams ("/ws/user"): every connection of a user gets that
// user's events, in the order of their numbers. Live delivery only; a client that
// missed something reads the log from its cursor.
class UserStreamHub : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // `hello` is the first frame, sent at once: it tells where the log stands now.
    void add(const QString& userId, QWebSocket* socket, const QByteArray& hello);
    void send(const QString& userId, const QByteArray& eventText);
    int connectionCount(const QString& userId) const { return _streams.value(userId).size(); }

private:
    void _remove(QWebSocket* socket);

    QHash<QString, QList<QWebSocket*>> _streams;
    QHash<QWebSocket*, QString> _userOf;
};
