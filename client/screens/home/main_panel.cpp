#include "screens/home/main_panel.h"

#include "screens/home/request_banner.h"
#include "theme/stylesheet.h"
#include "widgets/icons.h"
#include "widgets/spinner.h"
#include "widgets/text_button.h"
#include "widgets/user_list_model.h"
#include "widgets/user_list_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Pages of the outer stack and of the views stack.
enum OuterPage { kSpinnerPage, kContentPage };
enum ViewPage { kFriendsPage, kNoFriendsPage, kPeoplePage, kNoPeoplePage };

} // namespace

MainPanel::MainPanel(AvatarLoader& avatars, QWidget* parent)
    : QWidget(parent), _outer(new QStackedWidget(this)), _spinner(new Spinner(nullptr, 36, 3.5)),
      _header(new QWidget), _headerLine(new QFrame), _title(new QLabel(_header)),
      _toggle(new QToolButton(_header)), _banner(new RequestBanner(avatars)),
      _views(new QStackedWidget), _friendsModel(new UserListModel(this)),
      _peopleModel(new UserListModel(this)),
      _friendsView(new UserListView(UserListView::Kind::Friends, _friendsModel, avatars)),
      _peopleView(new UserListView(UserListView::Kind::People, _peopleModel, avatars)),
      _noFriendsIcon(new QLabel), _noFriendsText(new QLabel(QStringLiteral("Нет друзей"))),
      _findPeople(
          new TextButton(QStringLiteral("Найти людей"), nullptr, QStringLiteral("person_add"))),
      _noPeople(new QLabel(QStringLiteral("Нет пользователей"))) {
    auto* spinnerPage = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(_spinner, 0, Qt::AlignCenter);

    _header->setObjectName(QStringLiteral("mainHeader"));
    setSurface(_header, Surface::Panel);
    setDivider(_headerLine);
    _header->setFixedHeight(56);
    _toggle->setIconSize(QSize(24, 24));
    _toggle->setCursor(Qt::PointingHandCursor);
    _toggle->setFocusPolicy(Qt::StrongFocus);
    auto* headerRow = new QHBoxLayout(_header);
    headerRow->setContentsMargins(20, 0, 12, 0);
    headerRow->addWidget(_title, 1);
    headerRow->addWidget(_toggle);
    _headerLine->setFixedHeight(1);

    auto* noFriends = new QWidget;
    auto* noFriendsLayout = new QVBoxLayout(noFriends);
    noFriendsLayout->addStretch(1);
    noFriendsLayout->addWidget(_noFriendsIcon, 0, Qt::AlignHCenter);
    noFriendsLayout->addSpacing(12);
    noFriendsLayout->addWidget(_noFriendsText, 0, Qt::AlignHCenter);
    noFriendsLayout->addSpacing(8);
    noFriendsLayout->addWidget(_findPeople, 0, Qt::AlignHCenter);
    noFriendsLayout->addStretch(1);
    _title->setObjectName(QStringLiteral("homeTitle"));
    _noFriendsText->setObjectName(QStringLiteral("homeNothing"));
    _noPeople->setObjectName(QStringLiteral("homeNothing"));
    _noFriendsText->setAlignment(Qt::AlignCenter);
    _noPeople->setAlignment(Qt::AlignCenter);
    _views->insertWidget(kFriendsPage, _friendsView);
    _views->insertWidget(kNoFriendsPage, noFriends);
    _views->insertWidget(kPeoplePage, _peopleView);
    _views->insertWidget(kNoPeoplePage, _noPeople);
    _friendsView->setAccessibleName(QStringLiteral("Друзья"));
    _peopleView->setAccessibleName(QStringLiteral("Люди"));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_header);
    column->addWidget(_headerLine);
    column->addWidget(_banner);
    column->addWidget(_views, 1);

    _outer->insertWidget(kSpinnerPage, spinnerPage);
    _outer->insertWidget(kContentPage, content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_outer);

    connect(_toggle, &QToolButton::clicked, this, &MainPanel::toggleClicked);
    connect(_findPeople, &QPushButton::clicked, this, &MainPanel::findPeopleClicked);
    connect(_friendsView, &UserListView::primaryClicked, this, &MainPanel::chatClicked);
    connect(_friendsView, &UserListView::secondaryClicked, this, &MainPanel::removeFriendClicked);
    connect(_peopleView, &UserListView::primaryClicked, this, &MainPanel::chatClicked);
    connect(_peopleView, &UserListView::secondaryClicked, this, &MainPanel::addFriendClicked);
    connect(_banner, &RequestBanner::answered, this, &MainPanel::requestAnswered);
    restyle(_colors);
    _update();
}

void MainPanel::restyle(const Palette& p) {
    _colors = p;
    _spinner->setColor(p.accent);
    _friendsView->restyle(p);
    _peopleView->restyle(p);
    _noFriendsIcon->setPixmap(iconPixmap(QStringLiteral("people_outline"), p.mutedText, 72));
    _findPeople->setTone(TextButton::Tone::Accent, p.accent);
    _update();
}

void MainPanel::setLoading(bool loading) {
    _loading = loading;
    _update();
}

void MainPanel::setShowFriends(bool showFriends) {
    _showFriends = showFriends;
    _update();
}

void MainPanel::setFriendUnread(const QString& friendId, int count) {
    _friendsModel->setUnread(friendId, count);
}

void MainPanel::setFriends(QList<UserModel> friends) {
    _friendsView->setUsers(std::move(friends));
    _update();
}

void MainPanel::setPeople(QList<UserModel> people, QSet<QString> friendIds) {
    _peopleView->setUsers(std::move(people));
    _peopleModel->setMarked(std::move(friendIds));
    _update();
}

void MainPanel::setIncomingRequests(const QList<FriendRequestModel>& incoming) {
    _banner->setRequests(incoming);
}

MainPanel::View MainPanel::view() const {
    if (_outer->currentIndex() == kSpinnerPage)
        return View::Loading;
    switch (_views->currentIndex()) {
    case kFriendsPage:
        return View::Friends;
    case kNoFriendsPage:
        return View::NoFriends;
    case kPeoplePage:
        return View::People;
    default:
        return View::NoPeople;
    }
}

QString MainPanel::title() const {
    return _title->text();
}

void MainPanel::_update() {
    _outer->setCurrentIndex(_loading ? kSpinnerPage : kContentPage);
    _title->setText(_showFriends ? QStringLiteral("Друзья") : QStringLiteral("Люди"));
    // Filled two people in the friends view, outlined in the people view.
    _toggle->setIcon(
        icon(_showFriends ? QStringLiteral("people") : QStringLiteral("people_outline"),
             _colors.mutedText, 24));
    const QString action =
        _showFriends ? QStringLiteral("Показать людей") : QStringLiteral("Показать друзей");
    _toggle->setAccessibleName(action);
    _toggle->setToolTip(action);
    if (_showFriends)
        _views->setCurrentIndex(_friendsModel->rowCount() > 0 ? kFriendsPage : kNoFriendsPage);
    else
        _views->setCurrentIndex(_peopleModel->rowCount() > 0 ? kPeoplePage : kNoPeoplePage);
}
