#pragma once

#include "storage/database.h"
#include "storage/records.h"

#include <QList>
#include <QSet>
#include <utility>

class GroupRepository {
public:
    explicit GroupRepository(Database& db) : _db(db) {}

    void insert(const Group& group); // the group and its members in one transaction
    QList<Group> groupsOf(const QString& userId) const;
    bool isMember(const QString& groupId, const QString& userId) const;
    // In the order they were given, the creator first.
    QStringList membersOf(const QString& groupId) const;

private:
    static constexpr qsizetype kKnownMembersCap = 100000;

    Database& _db;
    // Nobody leaves a group, so a membership once read stays true: every post checks
    // one, and needs no read of the database for it after the first.
    mutable QSet<std::pair<QString, QString>> _knownMembers; // group id, user id
};
