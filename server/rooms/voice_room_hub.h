#pragma once

#include "http/json.h"
#include "rooms/voice_directory.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QWebSocket;

// Voice rooms: the connections this instance holds, the member list in join order (kept
// by the directory, for every instance), and the relay of signalling between members.
class VoiceRoomHub : public QObject {
    Q_OBJECT
public:
    explicit VoiceRoomHub(VoiceDirectory& directory, QObject* parent = nullptr);

    void join(const QString& roomId, const QString& uid, QWebSocket* socket);
    QStringList participants(const QString& roomId) const { return _directory.members(roomId); }

private:
    void onFrame(QWebSocket* socket, const QString& text);
    void relaySignal(QWebSocket* socket, Json message);
    void depart(QWebSocket* socket);
    // Forgets the connection without telling anyone.
    void detach(QWebSocket* socket);
    void tellLeft(const QString& roomId, const QString& uid);
    void sendParticipants(const QString& roomId);
    void sendLocal(const QString& roomId, const Json& message);
    static void send(QWebSocket* socket, const Json& message);

    VoiceDirectory& _directory;
    QHash<QString, QHash<QString, QWebSocket*>> _rooms; // room, uid: this instance's
    QHash<QWebSocket*, QPair<QString, QString>> _memberOf;
};
