#pragma once

#include "storage/database.h"
#include "storage/records.h"

#include <QList>

class GroupRepository {
public:
    explicit GroupRepository(Database& db) : _db(db) {}

    void insert(const Group& group); // the group and its members in one transaction
    QList<Group> groupsOf(const QString& userId) const;
    bool isMember(const QString& groupId, const QString& userId) const;

private:
    QStringList membersOf(const QString& groupId) const;

    Database& _db;
};
