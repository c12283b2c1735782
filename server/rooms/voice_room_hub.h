#pragma once

#include "http/json.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QWebSocket;

// Voice rooms: the member list in join order, and the relay of signalling between members.
class VoiceRoomHub : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void join(const QString& roomId, const QString& uid, QWebSocket* socket);
    QStringList participants(const QString& roomId) const;

private:
    struct Member {
        QString uid;
        QWebSocket* socket;
    };

    void onFrame(QWebSocket* socket, const QString& text);
    void relaySignal(QWebSocket* socket, Json message);
    void depart(QWebSocket* socket);
    void sendParticipants(const QString& roomId);
    static void send(QWebSocket* socket, const Json& message);

    QHash<QString, QList<Member>> _rooms;
    QHash<QWebSocket*, QString> _roomOf;
};
