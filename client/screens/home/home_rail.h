#pragma once

#include "models/user_model.h"
#include "theme/app_theme.h"

#include "models/group_model.h"
#include <QHash>
#include <QList>
#include <QListView>
#include <QWidget>

class AvatarLoader;
class QFrame;
class QScrollArea;
class QVBoxLayout;
class RailButton;
class UserListModel;

// The home screen's left rail, 72 units wide: add-friend at the top; the friends (the open
// private chat ringed) and the servers in a middle that scrolls when they do not fit, each
// entry keeping its 48 × 48; create-server, settings and the own avatar at the bottom.
// Entries carry their chat's unread count.
class HomeRail : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 72;

    explicit HomeRail(AvatarLoader& avatars, QWidget* parent = nullptr);

    void restyle(const Palette& p);
    void setFriends(QList<UserModel> friends);
    // The friend whose private chat is open; empty for none.
    void setRingedFriend(const QString& friendId);
    void setGroups(const QList<GroupModel>& groups);
    void setOwnUser(const QString& avatarUrl, const QString& name);
    void setFriendUnread(const QString& friendId, int count);
    void setGroupUnread(const QString& groupId, int count);

    QListView* friendsView() const { return _friends; }
    // The scrolling middle: friends and servers together.
    QScrollArea* middle() const { return _middle; }
    UserListModel* friendsModel() const { return _friendsModel; }
    const QList<RailButton*>& groupButtons() const { return _groupButtons; }
    // The two lines around the servers; the one under add-friend is always there.
    QList<QFrame*> visibleDividers() const;
    RailButton* ownAvatar() const { return _profile; }

Q_SIGNALS:
    void addFriendClicked();
    void friendClicked(const UserModel& user);
    void groupClicked(const GroupModel& group);
    void createServerClicked();
    void settingsClicked();
    void profileClicked();

private:
    QFrame* _divider();
    void _restyleGroups();
    void _fitFriends();
    // Keeps the friend entry that has the keyboard in sight.
    void _showCurrentFriend();

    AvatarLoader& _avatars;
    Palette _colors = Palette::dark();
    RailButton* _addFriend;
    QFrame* _topDivider;
    QScrollArea* _middle;
    QListView* _friends;
    UserListModel* _friendsModel;
    QWidget* _groupsBlock;
    QVBoxLayout* _groupsLayout;
    QFrame* _groupsTop;
    QFrame* _groupsBottom;
    QList<GroupModel> _groups;
    QList<RailButton*> _groupButtons;
    QHash<QString, int> _groupUnread;
    QHash<QString, RailButton*> _groupButtonOf;
    QList<QFrame*> _dividers;
    RailButton* _createServer;
    RailButton* _settings;
    RailButton* _profile;
};
