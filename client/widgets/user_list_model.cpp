#include "widgets/user_list_model.h"

#include "widgets/unread_badge.h"

namespace {

bool sameRow(const UserModel& a, const UserModel& b) {
    return a.id == b.id && a.name == b.name && a.username == b.username &&
           a.avatarUrl == b.avatarUrl && a.status == b.status;
}

} // namespace

UserListModel::UserListModel(QObject* parent) : QAbstractListModel(parent) {}

void UserListModel::setUsers(QList<UserModel> users) {
    // Every reload hands over fresh lists; an unchanged one keeps selection and scroll.
    if (users.size() == _users.size() &&
        std::equal(users.cbegin(), users.cend(), _users.cbegin(), sameRow))
        return;
    beginResetModel();
    _users = std::move(users);
    endResetModel();
}

void UserListModel::setMarked(QSet<QString> ids) {
    if (ids == _marked)
        return;
    _marked = std::move(ids);
    if (!_users.isEmpty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {MarkedRole, Qt::CheckStateRole});
}

void UserListModel::setUnread(const QString& id, int count) {
    if (count <= 0 ? _unread.remove(id) == 0 : _unread.value(id) == count)
        return;
    if (count > 0)
        _unread.insert(id, count);
    const int row = rowOf(id);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row), {UnreadRole, Qt::AccessibleDescriptionRole});
}

int UserListModel::rowOf(const QString& id) const {
    for (int row = 0; row < _users.size(); ++row) {
        if (_users[row].id == id)
            return row;
    }
    return -1;
}

int UserListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_users.size());
}

QVariant UserListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _users.size())
        return {};
    const UserModel& u = _users[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return u.displayName();
    case Qt::AccessibleDescriptionRole: {
        // The badge is read after the status.
        QStringList parts;
        if (u.status && !u.status->isEmpty())
            parts.append(*u.status);
        if (const int count = _unread.value(u.id); count > 0)
            parts.append(unread_badge::accessibleName(count));
        return parts.join(QStringLiteral(", "));
    }
    case StatusRole:
        return u.status.value_or(QString());
    case UnreadRole:
        return _unread.value(u.id);
    case IdRole:
        return u.id;
    case AvatarUrlRole:
        return u.avatarUrl.value_or(QString());
    case MarkedRole:
        return _marked.contains(u.id);
    case Qt::CheckStateRole:
        if (_checkable)
            return _marked.contains(u.id) ? Qt::Checked : Qt::Unchecked;
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags UserListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractListModel::flags(index);
    if (_checkable)
        f |= Qt::ItemIsUserCheckable;
    return f;
}
