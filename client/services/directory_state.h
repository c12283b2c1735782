#pragma once

#include "models/friend_request_model.h"
#include "models/group_model.h"
#include "models/user_model.h"
#include "services/database_service.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

// The four lists the home screen shows (all users, servers, friends, requests) and the
// rule that loads them: one after the other, never two reads at once, each list taking
// its answer as soon as it arrives. Nothing refreshes them but `load`.
class AvatarLoader;

class DirectoryState : public QObject {
    Q_OBJECT
public:
    DirectoryState(DatabaseService& db, AvatarLoader& avatars, QObject* parent = nullptr);

    const UserDirectory& users() const { return _users; }
    const QList<GroupModel>& groups() const { return _groups; }
    const QList<UserModel>& friends() const { return _friends; }
    const QList<FriendRequestModel>& requests() const { return _requests; }
    // True until the first load has completed.
    bool loading() const { return _loading; }

    // Reads the four lists; completes after `loaded`. Overlapping loads each apply their
    // answers as they come.
    QCoro::Task<void> load();

Q_SIGNALS:
    // A load has completed; every list holds its answer.
    void loaded();
    // The service answers again after it could not be reached: the lists may be behind.
    void serviceReturned();

private:
    DatabaseService& _db;
    AvatarLoader& _avatars;
    UserDirectory _users;
    QList<GroupModel> _groups;
    QList<UserModel> _friends;
    QList<FriendRequestModel> _requests;
    bool _loading = true;
};
