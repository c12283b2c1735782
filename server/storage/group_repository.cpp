/*
 * Stores groups with their ordered member lists and answers membership checks. A user's groups are
 * read first and their members then filled in with one query per group. Membership checks go to an
 * in-memory set before the database, and only confirmed memberships enter that set.
 */
#include "storage/group_repository.h"

#include "storage/sql_query.h"
#include "storage/transaction.h"

void GroupRepository::insert(const Group& group) {
    QSqlDatabase db = _db.connection();
    Transaction tx(db);
    SqlQuery(db, QStringLiteral("INSERT INTO chat_groups (id, name, owner_id, created_at) "
                                "VALUES (?, ?, ?, ?)"))
        .bind(group.id)
        .bind(group.name)
        .bind(group.ownerId)
        .bind(group.createdAt)
        .exec();
    // Counts up from 0 in the order of the list; membersOf sorts by it, so the order given here is
    // the order read back.
    int position = 0;
    for (const QString& member : group.memberIds) {
        SqlQuery(db, QStringLiteral("INSERT INTO group_members (group_id, user_id, position) "
                                    "VALUES (?, ?, ?)"))
            .bind(group.id)
            .bind(member)
            .bind(position++)
            .exec();
    }
    tx.commit();
}

QStringList GroupRepository::membersOf(const QString& groupId) const {
    SqlQuery q(_db, QStringLiteral("SELECT user_id FROM group_members WHERE "
                                   "group_id = ? ORDER BY position"));
    return q.bind(groupId).exec().firstTexts();
}

QList<Group> GroupRepository::groupsOf(const QString& userId) const {
    SqlQuery q(_db,
               QStringLiteral("SELECT g.id, g.name, g.owner_id, g.created_at FROM chat_groups g "
                              "JOIN group_members m ON m.group_id = g.id WHERE m.user_id = ? "
                              "ORDER BY g.created_at, %1")
                   .arg(_db.dialect().insertionOrder(QStringLiteral("g"))));
    q.bind(userId).exec();
    QList<Group> groups;
    // The member lists stay empty until this query has been read through; the loop below fills
    // them.
    while (q.next())
        groups.append({q.text(0), q.text(1), q.text(2), q.integer(3), {}});
    for (Group& g : groups)
        g.memberIds = membersOf(g.id);
    return groups;
}

bool GroupRepository::isMember(const QString& groupId, const QString& userId) const {
    const std::pair<QString, QString> key{groupId, userId};
    if (_knownMembers.contains(key))
        return true;
    SqlQuery q(_db,
               QStringLiteral("SELECT 1 FROM group_members WHERE group_id = ? AND user_id = ?"));
    q.bind(groupId).bind(userId).exec();
    // A negative answer is not remembered, because the group may still be stored later.
    if (!q.next())
        return false;
    // At the cap the whole set is dropped; the cost is one fresh read for each membership asked
    // about again.
    if (_knownMembers.size() >= kKnownMembersCap)
        _knownMembers.clear();
    _knownMembers.insert(key);
    return true;
}
