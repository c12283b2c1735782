#pragma once

#include "models/user_model.h"
#include "services/directory_state.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <optional>

struct AppScope;
class ChannelList;
class ChatScreen;
class HomeRail;
class MainPanel;
class QStackedWidget;

// The signed-in user's main page: the left rail always; to its right the open
// conversation, or the selected server's channel list, or the main panel of friends,
// people and requests. Loads its four directory lists one after the other at start and
// after every action that changes them.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    enum class Area { Conversation, ChannelList, MainPanel };

    explicit HomeScreen(AppScope& scope, QWidget* parent = nullptr);
    ~HomeScreen() override;

    DirectoryState& directory() const { return *_directory; }
    const UserDirectory& users() const { return _directory->users(); }
    const QList<UserModel>& friends() const { return _directory->friends(); }
    const QList<GroupModel>& groups() const { return _directory->groups(); }
    const QList<FriendRequestModel>& requests() const { return _directory->requests(); }
    bool loading() const { return _directory->loading(); }
    const std::optional<QString>& selectedGroupId() const { return _selectedGroupId; }
    bool showFriends() const { return _showFriends; }
    const std::optional<QString>& openChatId() const { return _openChatId; }
    const std::optional<QString>& openChatName() const { return _openChatName; }
    bool openChatPrivate() const { return _openChatPrivate; }

    Area area() const;
    HomeRail* rail() const { return _rail; }
    MainPanel* mainPanel() const { return _mainPanel; }
    ChannelList* channelList() const { return _channelList; }
    ChatScreen* chatScreen() const { return _chat; }

    // The conversation the user sees: open, and this page on screen.
    std::optional<QString> shownChatId() const;
    // Opens a chat named only by its id (a notification's click): a server's text channel
    // or a private chat with a user the lists know. Unknown ids open nothing.
    void openChatById(const QString& chatId);

Q_SIGNALS:
    // A load has completed and been drawn.
    void loaded();
    // A load completed while an update is pending: the update prompt is due.
    void updatePromptDue();
    // A conversation was opened (or opened again).
    void conversationOpened(const QString& chatId);

private Q_SLOTS:
    // The self-updater's prompt; it takes over this slot.
    void _showUpdateDialog();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The open conversation's back action.
    void _closeChat();
    // A pushed change of friends, requests or servers: one load for a burst of them.
    void _onPushed();
    QCoro::Task<void> _loadPushed();
    // A chat's unread count onto its rail entry, friends row or channel entry.
    void _showCount(const QString& chatId, int count);
    void _showAllCounts();
    // The conversation counts nothing while it is open and shown.
    void _updateShownChat();
    QCoro::Task<void> _load();
    void _openChat(const QString& chatId, const QString& name, bool isPrivate);
    void _openPrivate(const QString& userId, const QString& name);
    void _openVoice();
    void _selectGroup(const GroupModel& group);
    void _clearGroup();
    QCoro::Task<void> _showAddFriend();
    QCoro::Task<void> _sendFriendRequest(UserModel user);
    QCoro::Task<void> _respond(FriendRequestModel request, bool accept);
    QCoro::Task<void> _removeFriend(UserModel user);
    QCoro::Task<void> _openCreateServer();
    void _openProfile();
    void _openSettings();

    QString _myId() const;
    void _render();
    void _renderChat();
    void _restyle();

    AppScope& _scope;
    DirectoryState* _directory;
    std::optional<QString> _selectedGroupId;
    QString _selectedGroupName;
    bool _showFriends = true;
    std::optional<QString> _openChatId;
    std::optional<QString> _openChatName;
    bool _openChatPrivate = false;
    // The friend of each private chat id, as of the last load.
    QHash<QString, QString> _friendOfChat;
    bool _loadWanted = false;
    bool _pushedLoading = false;

    HomeRail* _rail;
    QStackedWidget* _area;
    QWidget* _chatHolder;
    ChatScreen* _chat = nullptr;
    ChannelList* _channelList;
    MainPanel* _mainPanel;
};
