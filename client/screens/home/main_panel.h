#pragma once

#include "models/user_model.h"
#include "theme/app_theme.h"

#include "models/friend_request_model.h"
#include <QSet>
#include <QWidget>

class AvatarLoader;
class QFrame;
class QLabel;
class QStackedWidget;
class QToolButton;
class RequestBanner;
class Spinner;
class TextButton;
class UserListModel;
class UserListView;

// The home screen's main panel: a spinner until the first load is in; then the header
// ("Друзья" or "Люди" with the toggle), the request banner and the friends or people view.
class MainPanel : public QWidget {
    Q_OBJECT
public:
    enum class View { Loading, Friends, NoFriends, People, NoPeople };

    explicit MainPanel(AvatarLoader& avatars, QWidget* parent = nullptr);

    void restyle(const Palette& p);
    void setLoading(bool loading);
    void setShowFriends(bool showFriends);
    void setFriends(QList<UserModel> friends);
    // A friend's unread count beside the friend's row.
    void setFriendUnread(const QString& friendId, int count);
    // Everyone but the signed-in user; `friendIds` lose their add icon.
    void setPeople(QList<UserModel> people, QSet<QString> friendIds);
    void setIncomingRequests(const QList<FriendRequestModel>& incoming);

    View view() const;
    QString title() const;
    QToolButton* toggle() const { return _toggle; }
    RequestBanner* banner() const { return _banner; }
    UserListView* friendsView() const { return _friendsView; }
    UserListView* peopleView() const { return _peopleView; }
    Spinner* spinner() const { return _spinner; }

Q_SIGNALS:
    void toggleClicked();
    void findPeopleClicked();
    void chatClicked(const UserModel& user);
    void removeFriendClicked(const UserModel& user);
    void addFriendClicked(const UserModel& user);
    void requestAnswered(const FriendRequestModel& request, bool accept);

private:
    void _update();

    Palette _colors = Palette::dark();
    bool _loading = true;
    bool _showFriends = true;
    QStackedWidget* _outer;
    Spinner* _spinner;
    QWidget* _header;
    QFrame* _headerLine;
    QLabel* _title;
    QToolButton* _toggle;
    RequestBanner* _banner;
    QStackedWidget* _views;
    UserListModel* _friendsModel;
    UserListModel* _peopleModel;
    UserListView* _friendsView;
    UserListView* _peopleView;
    QLabel* _noFriendsIcon;
    QLabel* _noFriendsText;
    TextButton* _findPeople;
    QLabel* _noPeople;
};
