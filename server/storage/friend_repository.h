#pragma once

#include "storage/database.h"
#include "storage/records.h"

#include <QList>
#include <optional>

// Friendships (unordered pairs) and pending friend requests.
class FriendRepository {
public:
    explicit FriendRepository(Database& db) : _db(db) {}

    QList<User> friendsOf(const QString& userId) const;
    bool areFriends(const QString& a, const QString& b) const;
    bool removeFriendship(const QString& a, const QString& b);

    void insertRequest(const FriendRequest& request);
    std::optional<FriendRequest> findRequest(const QString& id) const;
    std::optional<FriendRequest> findRequestBetween(const QString& fromId,
                                                    const QString& toId) const;
    // Pending requests sent or received by the user, oldest first.
    QList<FriendRequestView> requestsOf(const QString& userId) const;
    // Drops the request and, when accepted, makes the two users friends, in one transaction.
    void answerRequest(const FriendRequest& request, bool accept, qint64 now);

private:
    Database& _db;
};
