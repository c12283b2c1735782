#pragma once

#include "models/friend_request_model.h"
#include "models/group_model.h"
#include "models/user_model.h"
#include "services/api_client.h"
#include "services/listed_counts.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// Users by id, in the order they were first seen. Storing an id again replaces the
// value but keeps the earlier position.
class UserDirectory {
public:
    void insert(UserModel user);
    void reserve(qsizetype size);
    bool contains(const QString& id) const { return _index.contains(id); }
    // nullptr when the id is unknown.
    const UserModel* find(const QString& id) const;

    qsizetype size() const { return _users.size(); }
    bool isEmpty() const { return _users.isEmpty(); }
    const QList<UserModel>& values() const { return _users; }
    auto begin() const { return _users.cbegin(); }
    auto end() const { return _users.cend(); }

private:
    QList<UserModel> _users;
    QHash<QString, qsizetype> _index;
};

// Users, friends, friend requests and servers ("groups") read from and written to the
// service. Holds no resources; the root creates the one instance over the shared ApiClient.
// Reads never fail: any failure yields an empty result, never a partial one.
// Writes pass every failure (ApiException, ApiFailure) on to the caller.
class DatabaseService : public QObject {
    Q_OBJECT
public:
    explicit DatabaseService(ApiClient& api, QObject* parent = nullptr)
        : QObject(parent), _api(api) {}

    ApiClient& api() const { return _api; }

    QCoro::Task<QList<UserModel>> getFriends();
    // Incoming and outgoing requests, in answer order.
    QCoro::Task<QList<FriendRequestModel>> getFriendRequests();
    // The user's servers, in answer order.
    QCoro::Task<QList<GroupModel>> getUserGroups();
    QCoro::Task<UserDirectory> getAllUsers();
    // `query` is sent exactly as typed; callers never search for an empty text.
    QCoro::Task<QList<UserModel>> searchUsers(QString query);

    QCoro::Task<void> sendFriendRequest(QString toId);
    QCoro::Task<void> respondToRequest(QString requestId, bool accept);
    QCoro::Task<void> removeFriend(QString friendId);
    // The new server's id ("" when the answer's group has none).
    QCoro::Task<QString> createGroup(QString name, QStringList members);

Q_SIGNALS:
    // The friends or servers answer carried unread counts.
    void countsListed(const ListedCounts& counts);
    // It carried none: the service does not count.
    void countsMissing();

private:
    QCoro::Task<QList<UserModel>> _readUsers(QString path, QueryItems query, const char* key);
    template <class Record> QCoro::Task<QList<Record>> _readRecords(QString path, const char* key);
    // Reads the optional counts of a list answer and tells of them.
    void _noteCounts(const Json& answer, const char* key, ListedCounts::Kind kind);

    ApiClient& _api;
};
