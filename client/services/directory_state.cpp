/*
 * Awaits the database service four times in turn and moves each answer into its member before the
 * next request, so between two steps new lists stand beside old ones. The return of the service is
 * only passed on as a signal; it starts no load here.
 */
#include "services/directory_state.h"

#include "services/api_client.h"
#include "services/avatar_loader.h"

#include <QPointer>

DirectoryState::DirectoryState(DatabaseService& db, AvatarLoader& avatars, QObject* parent)
    : QObject(parent), _db(db), _avatars(avatars) {
    connect(&db.api(), &ApiClient::serviceReturned, this, &DirectoryState::serviceReturned);
}

QCoro::Task<void> DirectoryState::load() {
    // This object may be destroyed during an await, so after each one the pointer is checked
    // before any member is touched.
    QPointer<DirectoryState> self(this);
    DatabaseService& db = _db;
    // A picture that failed may be there now.
    _avatars.retryFailed();
    UserDirectory users = co_await db.getAllUsers();
    if (!self)
        co_return;
    // Stored before the friends are read, because the loop below looks each friend up in it.
    _users = std::move(users);
    QList<GroupModel> groups = co_await db.getUserGroups();
    if (!self)
        co_return;
    _groups = std::move(groups);
    QList<UserModel> friends = co_await db.getFriends();
    if (!self)
        co_return;
    // A friend the directory lists alike shares that record's text: one copy, not two.
    for (UserModel& person : friends) {
        if (const UserModel* known = _users.find(person.id); known && *known == person)
            person = *known;
    }
    friends.squeeze();
    _friends = std::move(friends);
    QList<FriendRequestModel> requests = co_await db.getFriendRequests();
    if (!self)
        co_return;
    _requests = std::move(requests);
    _loading = false;
    Q_EMIT loaded();
}
