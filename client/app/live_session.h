#pragma once

#include "services/read_markers.h"
#include "services/unread_counts.h"
#include "services/user_stream.h"

#include <QObject>
#include <QString>

class AuthService;
class DatabaseService;
struct ListedCounts;

// What keeps the signed-in user up to date while the window is open: the one user
// stream of the process, the unread counts fed by it and by the directory answers, and
// the read markers. It follows the session: the stream starts with the first list that
// carries counts after a sign-in, and a sign-out closes it and forgets every count.
// Against a service whose lists carry no counts nothing is opened and nothing counted.
class LiveSession : public QObject {
    Q_OBJECT
public:
    LiveSession(AuthService& auth, DatabaseService& db, UserStream::Options options,
                QObject* parent = nullptr);

    UserStream& stream() { return _stream; }
    UnreadCounts& counts() { return _counts; }
    // Marks a chat read up to a message, when the service counts.
    void markRead(const QString& chatId, const QString& chatType, const QString& messageId);

private:
    void _follow();
    void _onListed(const ListedCounts& listed);

    AuthService& _auth;
    UserStream _stream;
    UnreadCounts _counts;
    ReadMarkers _markers;
    QString _userId;
    bool _unsupported = false;
};
