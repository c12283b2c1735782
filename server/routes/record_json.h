#pragma once

#include "http/json.h"
#include "storage/records.h"

#include <QList>

// The wire form of the records; never a password hash or any other secret.
namespace RecordJson {

Json user(const User& user);
Json users(const QList<User>& users);
Json friendRequest(const FriendRequestView& view);
Json group(const Group& group);
Json message(const Message& message);

} // namespace RecordJson
