#include "screens/home_screen.h"

#include "app/app_scope.h"
#include "app/frame_probe.h"
#include "app/live_session.h"
#include "app/navigator.h"
#include "app/pages.h"
#include "app/still_shown.h"
#include "screens/chat_screen.h"
#include "screens/home/add_friend_dialog.h"
#include "screens/home/channel_list.h"
#include "screens/home/chat_ids.h"
#include "screens/home/home_rail.h"
#include "screens/home/main_panel.h"
#include "screens/update/update_offer.h"
#include "services/auth_service.h"
#include "services/directory_state.h"
#include "services/update_state.h"
#include "theme/app_theme.h"
#include "theme/stylesheet.h"
#include "widgets/confirm_dialog.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Pages of the right-hand area.
enum AreaPage { kChatPage, kChannelPage, kMainPage };
} // namespace

HomeScreen::HomeScreen(AppScope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _directory(new DirectoryState(scope.db, scope.avatars, this)),
      _rail(new HomeRail(scope.avatars, this)), _area(new QStackedWidget(this)),
      _chatHolder(new QWidget), _channelList(new ChannelList),
      _mainPanel(new MainPanel(scope.avatars)) {
    setObjectName(QStringLiteral("homeScreen"));
    setSurface(this, Surface::Page);

    auto* chatLayout = new QVBoxLayout(_chatHolder);
    chatLayout->setContentsMargins(0, 0, 0, 0);
    // The channel column, and to its right the empty page.
    auto* channelPage = new QWidget;
    auto* channelRow = new QHBoxLayout(channelPage);
    channelRow->setContentsMargins(0, 0, 0, 0);
    channelRow->setSpacing(0);
    channelRow->addWidget(_channelList);
    channelRow->addStretch(1);
    _area->insertWidget(kChatPage, _chatHolder);
    _area->insertWidget(kChannelPage, channelPage);
    _area->insertWidget(kMainPage, _mainPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_rail);
    row->addWidget(_area, 1);

    // What changed while the service was away shows once it answers again.
    connect(_directory, &DirectoryState::serviceReturned, this, [this] { _load(); });
    connect(_rail, &HomeRail::addFriendClicked, this, [this] { _showAddFriend(); });
    connect(_rail, &HomeRail::friendClicked, this,
            [this](const UserModel& u) { _openPrivate(u.id, u.name); });
    connect(_rail, &HomeRail::groupClicked, this, &HomeScreen::_selectGroup);
    connect(_rail, &HomeRail::createServerClicked, this, [this] { _openCreateServer(); });
    connect(_rail, &HomeRail::settingsClicked, this, &HomeScreen::_openSettings);
    connect(_rail, &HomeRail::profileClicked, this, &HomeScreen::_openProfile);
    connect(_channelList, &ChannelList::closeClicked, this, &HomeScreen::_clearGroup);
    connect(_channelList, &ChannelList::textChannelClicked, this, [this] {
        if (_selectedGroupId)
            _openChat(*_selectedGroupId, QStringLiteral("Общий"), false);
    });
    connect(_channelList, &ChannelList::voiceChannelClicked, this, &HomeScreen::_openVoice);
    connect(_mainPanel, &MainPanel::toggleClicked, this, [this] {
        _showFriends = !_showFriends;
        _render();
    });
    connect(_mainPanel, &MainPanel::findPeopleClicked, this, [this] { _showAddFriend(); });
    connect(_mainPanel, &MainPanel::chatClicked, this,
            [this](const UserModel& u) { _openPrivate(u.id, u.name); });
    connect(_mainPanel, &MainPanel::removeFriendClicked, this,
            [this](const UserModel& u) { _removeFriend(u); });
    connect(_mainPanel, &MainPanel::addFriendClicked, this,
            [this](const UserModel& u) { _sendFriendRequest(u); });
    connect(_mainPanel, &MainPanel::requestAnswered, this,
            [this](const FriendRequestModel& request, bool accept) { _respond(request, accept); });
    connect(&_scope.auth, &AuthService::changed, this, &HomeScreen::_render);
    connect(&_scope.theme, &AppTheme::changed, this, &HomeScreen::_restyle);
    if (LiveSession* live = _scope.live) {
        // Pushed changes are one more reason to load; the lists change only through it.
        connect(&live->stream(), &UserStream::directoryChanged, this, &HomeScreen::_onPushed);
        connect(&live->stream(), &UserStream::listsStale, this, &HomeScreen::_onPushed);
        connect(&live->counts(), &UnreadCounts::changed, this, &HomeScreen::_showCount);
        connect(&live->counts(), &UnreadCounts::availableChanged, this,
                &HomeScreen::_showAllCounts);
    }

    _restyle();
    _render();
    _load();
}

HomeScreen::~HomeScreen() = default;

HomeScreen::Area HomeScreen::area() const {
    switch (_area->currentIndex()) {
    case kChatPage:
        return Area::Conversation;
    case kChannelPage:
        return Area::ChannelList;
    default:
        return Area::MainPanel;
    }
}

QString HomeScreen::_myId() const {
    const auto& me = _scope.auth.user();
    return me ? me->id : QString();
}

QCoro::Task<void> HomeScreen::_load() {
    const StillShown shown(this, _scope.nav);
    if (!_scope.auth.user())
        co_return;
    co_await _directory->load();
    if (!shown)
        co_return;
    _render();
    frame_probe::markNextFrame(this, "home-filled");
    Q_EMIT loaded();
    if (shown && _scope.updates.promptDue()) {
        Q_EMIT updatePromptDue();
        _showUpdateDialog();
    }
}

void HomeScreen::_onPushed() {
    // Events of one burst arrive in one turn of the event loop: the load waits for its end.
    const bool scheduled = _loadWanted;
    _loadWanted = true;
    if (!scheduled && !_pushedLoading)
        QTimer::singleShot(0, this, [this] { _loadPushed(); });
}

QCoro::Task<void> HomeScreen::_loadPushed() {
    if (_pushedLoading)
        co_return; // the running one loads again when it is done
    const QPointer<HomeScreen> self(this);
    _pushedLoading = true;
    // Events that come while it runs share the one load that follows it.
    while (self && _loadWanted) {
        _loadWanted = false;
        co_await _load();
    }
    if (self)
        _pushedLoading = false;
}

void HomeScreen::_showCount(const QString& chatId, int count) {
    if (const auto it = _friendOfChat.constFind(chatId); it != _friendOfChat.cend()) {
        _rail->setFriendUnread(*it, count);
        _mainPanel->setFriendUnread(*it, count);
        return;
    }
    _rail->setGroupUnread(chatId, count);
    if (_selectedGroupId == chatId)
        _channelList->setUnread(count);
}

void HomeScreen::_showAllCounts() {
    LiveSession* live = _scope.live;
    if (!live)
        return;
    const UnreadCounts& counts = live->counts();
    for (auto it = _friendOfChat.cbegin(); it != _friendOfChat.cend(); ++it) {
        _rail->setFriendUnread(it.value(), counts.count(it.key()));
        _mainPanel->setFriendUnread(it.value(), counts.count(it.key()));
    }
    for (const GroupModel& g : _directory->groups()) {
        if (g.id)
            _rail->setGroupUnread(*g.id, counts.count(*g.id));
    }
    _channelList->setUnread(_selectedGroupId ? counts.count(*_selectedGroupId) : 0);
}

void HomeScreen::_updateShownChat() {
    if (LiveSession* live = _scope.live) {
        const bool shown = _openChatId && _chat && isVisible();
        live->counts().setShownChat(shown ? _openChatId : std::nullopt);
    }
}

void HomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _updateShownChat();
}

void HomeScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _updateShownChat();
}

void HomeScreen::_showUpdateDialog() {
    offerUpdate(this, _scope.theme, _scope.updates);
}

void HomeScreen::_openChat(const QString& chatId, const QString& name, bool isPrivate) {
    _openChatId = chatId;
    _openChatName = name;
    _openChatPrivate = isPrivate;
    _render();
    Q_EMIT conversationOpened(chatId);
}

std::optional<QString> HomeScreen::shownChatId() const {
    if (area() != Area::Conversation || !isVisible())
        return std::nullopt;
    return _openChatId;
}

void HomeScreen::openChatById(const QString& chatId) {
    for (const GroupModel& g : _directory->groups()) {
        if (g.id == chatId) {
            _openChat(chatId, QStringLiteral("Общий"), false);
            return;
        }
    }
    const QString me = _myId();
    const QString mine = me + QLatin1Char('_');
    const QString other = chatId.startsWith(mine)
                              ? chatId.mid(mine.size())
                              : chatId.chopped(qMin(chatId.size(), mine.size()));
    const UserModel* user = _directory->users().find(other);
    if (me.isEmpty() || !user || privateChatId(me, other) != chatId)
        return;
    _openChat(chatId, user->name, true);
}

void HomeScreen::_openPrivate(const QString& userId, const QString& name) {
    _openChat(privateChatId(_myId(), userId), name, true);
}

void HomeScreen::_closeChat() {
    _openChatId.reset();
    _openChatName.reset();
    _render();
}

void HomeScreen::_selectGroup(const GroupModel& group) {
    _selectedGroupId = group.id;
    _selectedGroupName = group.name.value_or(QString());
    _render();
}

void HomeScreen::_clearGroup() {
    _selectedGroupId.reset();
    _render();
}

void HomeScreen::_openVoice() {
    if (!_selectedGroupId)
        return;
    pages::openVoiceChannel(_scope, *_selectedGroupId, _selectedGroupName);
}

void HomeScreen::_openProfile() {
    pages::openProfile(_scope);
}

void HomeScreen::_openSettings() {
    pages::openSettings(_scope);
}

QCoro::Task<void> HomeScreen::_openCreateServer() {
    const StillShown shown(this, _scope.nav);
    co_await pages::createServer(_scope);
    // The lists reload whether a server was created or not.
    if (shown)
        co_await _load();
}

QCoro::Task<void> HomeScreen::_showAddFriend() {
    const StillShown shown(this, _scope.nav);
    DatabaseService& db = _scope.db;
    const std::optional<UserModel> picked = co_await AddFriendDialog::pick(window(), _scope);
    if (!picked || !shown)
        co_return;
    try {
        co_await db.sendFriendRequest(picked->id);
    } catch (...) {
        // Refused or not: the lists reload all the same.
    }
    if (shown)
        co_await _load();
}

QCoro::Task<void> HomeScreen::_sendFriendRequest(UserModel user) {
    const StillShown shown(this, _scope.nav);
    DatabaseService& db = _scope.db;
    try {
        co_await db.sendFriendRequest(user.id);
    } catch (...) {
        co_return; // silent, and nothing to reload
    }
    if (shown)
        co_await _load();
}

QCoro::Task<void> HomeScreen::_respond(FriendRequestModel request, bool accept) {
    const StillShown shown(this, _scope.nav);
    DatabaseService& db = _scope.db;
    if (!request.id)
        co_return;
    try {
        co_await db.respondToRequest(*request.id, accept);
    } catch (...) {
        co_return;
    }
    if (shown)
        co_await _load();
}

QCoro::Task<void> HomeScreen::_removeFriend(UserModel user) {
    const StillShown shown(this, _scope.nav);
    DatabaseService& db = _scope.db;
    const std::optional<bool> sure =
        co_await ConfirmDialog::ask(window(), _scope.theme, QStringLiteral("Удалить из друзей?"));
    if (sure != true || !shown)
        co_return;
    try {
        co_await db.removeFriend(user.id);
    } catch (...) {
        co_return;
    }
    if (shown)
        co_await _load();
}

void HomeScreen::_render() {
    const QString me = _myId();
    const auto& user = _scope.auth.user();
    _rail->setOwnUser(user ? user->avatarUrl.value_or(QString()) : QString(),
                      user ? user->name : QStringLiteral("?"));
    const QList<UserModel>& friends = _directory->friends();
    _rail->setFriends(friends);
    _friendOfChat.clear();
    _friendOfChat.reserve(friends.size());
    for (const UserModel& f : friends)
        _friendOfChat.insert(privateChatId(me, f.id), f.id);
    QString ringed;
    if (_openChatId) {
        for (const UserModel& f : friends) {
            if (privateChatId(me, f.id) == *_openChatId) {
                ringed = f.id;
                break;
            }
        }
    }
    _rail->setRingedFriend(ringed);
    _rail->setGroups(_directory->groups());

    _mainPanel->setLoading(_directory->loading());
    _mainPanel->setShowFriends(_showFriends);
    _mainPanel->setFriends(friends);
    QList<UserModel> people;
    people.reserve(_directory->users().size());
    for (const UserModel& u : _directory->users()) {
        if (u.id != me)
            people.append(u);
    }
    QSet<QString> friendIds;
    for (const UserModel& f : friends)
        friendIds.insert(f.id);
    _mainPanel->setPeople(std::move(people), std::move(friendIds));
    QList<FriendRequestModel> incoming;
    for (const FriendRequestModel& r : _directory->requests()) {
        if (r.isIncomingFor(me))
            incoming.append(r);
    }
    _mainPanel->setIncomingRequests(incoming);

    if (_selectedGroupId) {
        for (const GroupModel& g : _directory->groups()) {
            if (g.id == _selectedGroupId) {
                _selectedGroupName = g.name.value_or(QString());
                break;
            }
        }
        _channelList->setServerName(_selectedGroupName);
    }
    _renderChat();
    _area->setCurrentIndex(_openChatId ? kChatPage : _selectedGroupId ? kChannelPage : kMainPage);
    _showAllCounts();
    _updateShownChat();
}

void HomeScreen::_renderChat() {
    if (_chat && (!_openChatId || _chat->chatId() != *_openChatId)) {
        // Another conversation (or none): the old one goes whole, with its connection.
        // Later, since its own back action may be what brought us here.
        _chatHolder->layout()->removeWidget(_chat);
        _chat->hide();
        _chat->deleteLater();
        _chat = nullptr;
    }
    if (!_openChatId || _chat)
        return;
    QPointer<HomeScreen> self(this);
    _chat = new ChatScreen(
        _scope, *_openChatId, _openChatName.value_or(QString()), _openChatPrivate,
        [self] {
            if (self)
                self->_closeChat();
        },
        _chatHolder);
    _chatHolder->layout()->addWidget(_chat);
    if (LiveSession* live = _scope.live) {
        const QString chatId = *_openChatId;
        const QString chatType =
            _openChatPrivate ? QStringLiteral("private") : QStringLiteral("group");
        connect(_chat, &ChatScreen::newestShown, live,
                [live, chatId, chatType](const QString& messageId) {
                    live->markRead(chatId, chatType, messageId);
                });
    }
}

void HomeScreen::_restyle() {
    const Palette p = _scope.theme.palette();
    _rail->restyle(p);
    _channelList->restyle(p);
    _mainPanel->restyle(p);
}
