#pragma once

#include "models/user_model.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

// Users as list rows. Each row can carry a mark whose meaning is the view's: the open
// private chat on the rail, "already a friend" in the people view, a tick among the
// create-server candidates.
class UserListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        StatusRole,    // QString, empty when the user has none
        AvatarUrlRole, // QString, empty when the user has none
        MarkedRole,    // bool
        UnreadRole,    // int: the unread messages of the private chat with the user
    };

    explicit UserListModel(QObject* parent = nullptr);

    // Replaces the rows; nothing happens when the users are the same as shown.
    void setUsers(QList<UserModel> users);
    void setMarked(QSet<QString> ids);
    // The user's unread count; 0 clears it.
    void setUnread(const QString& id, int count);
    int unread(const QString& id) const { return _unread.value(id); }
    // Tick boxes instead of plain rows (Qt::CheckStateRole follows the mark).
    void setCheckable(bool checkable) { _checkable = checkable; }

    const QList<UserModel>& users() const { return _users; }
    const UserModel& user(int row) const { return _users.at(row); }
    const QSet<QString>& marked() const { return _marked; }
    // The first row of the user with `id`, or -1.
    int rowOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<UserModel> _users;
    QSet<QString> _marked;
    QHash<QString, int> _unread;
    bool _checkable = false;
};
