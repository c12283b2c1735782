#pragma once

#include "http/json.h"
#include "storage/message_cursor.h"
#include "storage/records.h"

#include <QList>

// The wire form of the records; never a password hash or any other secret.
namespace RecordJson {

// The origin put before the service's own addresses (avatars), set once at start.
void setOrigin(const QString& origin);

// The user's own record, e-mail included.
Json user(const User& user);
// Another user's record as anyone may see it: no e-mail.
Json publicUser(const User& user);
// Public records, except the viewer's own.
Json users(const QList<User>& users, const QString& viewerId);
Json friendRequest(const FriendRequestView& view);
Json group(const Group& group);
Json message(const Message& message);
// The same record as message() gives, written straight from a row.
void appendMessage(QByteArray& out, const MessageRowView& row);
// The JSON text of message(), without the value tree: posts are answered and announced
// with it.
QByteArray messageText(const Message& message);

} // namespace RecordJson
