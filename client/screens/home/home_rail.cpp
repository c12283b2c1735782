/*
 * Draws the narrow side rail: friends and servers in a scrolling middle, with fixed buttons above
 * and below. Friends are rows of one list view painted by a delegate, while each server is a real
 * button that `setGroups` rebuilds. Clicks leave as signals, and the owner pushes friends,
 * servers, unread counts, the ring and the palette back in. The friends list is kept as tall as
 * its rows, so the scroll area around it does the scrolling, and the wheel and keyboard handling
 * here make up for that.
 */
#include "screens/home/home_rail.h"

#include "screens/home/rail_button.h"
#include "services/avatar_loader.h"
#include "theme/colour_tokens.h"
#include "theme/stylesheet.h"
#include "widgets/app_avatar.h"
#include "widgets/unread_badge.h"
#include "widgets/user_list_model.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// The circle plus 8 units of air: a 48 circle gives a row of 56.
constexpr int kRowHeight = RailButton::kSide + 8;
constexpr int kAvatar = 40;

// A friend on the rail: a 48 circle with a thin ring (accent when the private chat with
// this friend is open) around the friend's 40 avatar.
class RailFriendDelegate : public QStyledItemDelegate {
public:
    RailFriendDelegate(const Palette* colors, AvatarLoader& avatars, QObject* parent)
        : QStyledItemDelegate(parent), _colors(colors), _avatars(avatars) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {HomeRail::kWidth, kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // QRect::center() rounds down to whole units, and the added 1 makes up for it. In a 56
        // high row starting at 0 the centre is 27, so a 48 circle starts at 27 - 24 + 1 = 4 and
        // leaves 4 units above and below.
        const QRectF circle(option.rect.center().x() - RailButton::kSide / 2.0 + 1,
                            option.rect.center().y() - RailButton::kSide / 2.0 + 1,
                            RailButton::kSide, RailButton::kSide);
        const bool ringed = index.data(UserListModel::MarkedRole).toBool();
        // The keyboard's row lights up like a hovered one, but only while the list itself has the
        // focus.
        const bool hot =
            (option.state & QStyle::State_MouseOver) ||
            ((option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus());
        if (hot) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(withOpacity(_colors->accent, 0.12));
            painter->drawEllipse(circle);
        }
        painter->setPen(QPen(ringed ? _colors->accent : QColor(Qt::transparent), 2));
        painter->setBrush(Qt::NoBrush);
        // A pen is centred on its path, so pulling the circle in by 1 keeps the 2 wide ring inside
        // it. Between the ring and the 40 avatar 2 units stay free.
        painter->drawEllipse(circle.adjusted(1, 1, -1, -1));
        painter->restore();
        const QRectF avatar(circle.center().x() - kAvatar / 2.0,
                            circle.center().y() - kAvatar / 2.0, kAvatar, kAvatar);
        paintAvatar(*painter, avatar, _avatars, index.data(UserListModel::AvatarUrlRole).toString(),
                    index.data(Qt::DisplayRole).toString());
        // Painted last so that the count lies over the ring and the avatar.
        unread_badge::paint(*painter, QPointF(circle.right() + 4, circle.top() - 2),
                            index.data(UserListModel::UnreadRole).toInt(), *_colors);
    }

private:
    // Points at the rail's own palette, so after `HomeRail::restyle` a repaint is enough to bring
    // in the new colours.
    const Palette* _colors;
    AvatarLoader& _avatars;
};

// The friends as one tall list inside the rail's scrolling middle: it never scrolls by
// itself, so a wheel turned over it moves the middle.
class RailFriendsView : public QListView {
public:
    using QListView::QListView;
    std::function<void(int)> onActivate;
    QScrollBar* scrolls = nullptr;

protected:
    void wheelEvent(QWheelEvent* event) override {
        if (scrolls)
            QCoreApplication::sendEvent(scrolls, event);
        else
            QListView::wheelEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        QListView::mouseReleaseEvent(event);
        // The row under the release counts, and a release below the last row or with another
        // button activates nothing.
        const QModelIndex index = indexAt(event->position().toPoint());
        if (event->button() == Qt::LeftButton && index.isValid() && onActivate)
            onActivate(index.row());
    }
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                           event->key() == Qt::Key_Space;
        // These keys stop here and do not reach the view's own key handling. Without a current row
        // they are passed on like the others.
        if (enter && currentIndex().isValid() && onActivate) {
            onActivate(currentIndex().row());
            return;
        }
        QListView::keyPressEvent(event);
    }
};

} // namespace

HomeRail::HomeRail(AvatarLoader& avatars, QWidget* parent)
    : QWidget(parent), _avatars(avatars),
      _addFriend(new RailButton(RailButton::Shape::RoundedSquare,
                                QStringLiteral("Добавить в друзья"), this)),
      _friendsModel(new UserListModel(this)), _groupsBlock(new QWidget(this)),
      _createServer(
          new RailButton(RailButton::Shape::Circle, QStringLiteral("Создать сервер"), this)),
      _settings(new RailButton(RailButton::Shape::Circle, QStringLiteral("Настройки"), this)),
      _profile(new RailButton(RailButton::Shape::Circle, QStringLiteral("Профиль"), this)) {
    setObjectName(QStringLiteral("homeRail"));
    setSurface(this, Surface::Panel);
    setFixedWidth(kWidth);

    auto* friends = new RailFriendsView(this);
    friends->onActivate = [this](int row) {
        const UserModel user = _friendsModel->user(row);
        Q_EMIT friendClicked(user);
    };
    _friends = friends;
    _friends->setModel(_friendsModel);
    // A view does not own its delegate, so the rail is given as the parent that deletes it.
    _friends->setItemDelegate(new RailFriendDelegate(&_colors, _avatars, this));
    _friends->setUniformItemSizes(true);
    // Nothing gets selected, but the current row still moves with the arrow keys, and that is what
    // activation and scrolling rely on.
    _friends->setSelectionMode(QAbstractItemView::NoSelection);
    _friends->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _friends->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _friends->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _friends->setFrameShape(QFrame::NoFrame);
    _friends->setMouseTracking(true);
    _friends->viewport()->setAttribute(Qt::WA_Hover);
    _friends->setAccessibleName(QStringLiteral("Друзья"));
    _friends->setProperty("plainList", true);
    _friends->setCursor(Qt::PointingHandCursor);
    // An avatar that finishes loading later appears only through a repaint. The empty `qOverload`
    // picks the `update` that takes no arguments.
    connect(&_avatars, &AvatarLoader::finished, _friends->viewport(),
            qOverload<>(&QWidget::update));

    connect(_friendsModel, &QAbstractItemModel::modelReset, this, &HomeRail::_fitFriends);
    // Must come after `setModel`, which gives the view a new selection model; a connection made
    // earlier would watch the old one.
    connect(_friends->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &HomeRail::_showCurrentFriend);

    _topDivider = _divider();
    _groupsTop = _divider();
    _groupsBottom = _divider();
    _groupsLayout = new QVBoxLayout(_groupsBlock);
    _groupsLayout->setContentsMargins(0, 0, 0, 0);
    _groupsLayout->setSpacing(8);
    // Adding these two lines to the layout moves them into the block, so they hide and show
    // together with the servers.
    _groupsLayout->addWidget(_groupsTop, 0, Qt::AlignHCenter);
    _groupsLayout->addWidget(_groupsBottom, 0, Qt::AlignHCenter);
    _groupsBlock->hide();

    // Friends and servers scroll together between the fixed top and bottom buttons.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("railContent"));
    setSurface(content, Surface::Panel);
    auto* middleColumn = new QVBoxLayout(content);
    middleColumn->setContentsMargins(0, 0, 0, 0);
    middleColumn->setSpacing(8);
    middleColumn->addWidget(_friends);
    middleColumn->addWidget(_groupsBlock);
    middleColumn->addStretch(1);
    _middle = new QScrollArea(this);
    _middle->setObjectName(QStringLiteral("railMiddle"));
    _middle->setAccessibleName(QStringLiteral("Друзья и серверы"));
    _middle->setWidget(content);
    // The content follows the width of the viewport but cannot shrink below its minimum height,
    // which the list's fixed height raises; the excess is what scrolls.
    _middle->setWidgetResizable(true);
    _middle->setFrameShape(QFrame::NoFrame);
    _middle->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The hidden bar still holds the scroll position, so the wheel and the `ensure...` calls keep
    // working.
    _middle->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _middle->setFocusPolicy(Qt::NoFocus);
    friends->scrolls = _middle->verticalScrollBar();
    setSurface(_middle->viewport(), Surface::Panel);
    // The model has not been reset yet, so the height for an empty list is set by hand.
    _fitFriends();
    // Whichever way the keyboard comes into the middle (Tab from below too), the entry
    // it lands on scrolls into sight.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || !_middle->widget()->isAncestorOf(now))
            return;
        // The whole friends list is one widget, possibly taller than the middle, so its current
        // row is brought into sight rather than the widget.
        if (now == _friends)
            _showCurrentFriend();
        else
            _middle->ensureWidgetVisible(now, 0, 8);
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(8);
    column->addWidget(_addFriend, 0, Qt::AlignHCenter);
    column->addWidget(_topDivider, 0, Qt::AlignHCenter);
    column->addWidget(_middle, 1);
    column->addWidget(_createServer, 0, Qt::AlignHCenter);
    column->addWidget(_settings, 0, Qt::AlignHCenter);
    column->addWidget(_profile, 0, Qt::AlignHCenter);

    // These two glyphs take a fixed token colour, not one from the palette, so they are set once
    // and `restyle` leaves them alone.
    _addFriend->setGlyph(QStringLiteral("person_add"), tokens::colour(tokens::onAccent));
    _createServer->setGlyph(QStringLiteral("add"), tokens::colour(tokens::onAccent));
    _profile->setAvatar(_avatars, {}, {}, kAvatar);
    connect(_addFriend, &QAbstractButton::clicked, this, &HomeRail::addFriendClicked);
    connect(_createServer, &QAbstractButton::clicked, this, &HomeRail::createServerClicked);
    connect(_settings, &QAbstractButton::clicked, this, &HomeRail::settingsClicked);
    connect(_profile, &QAbstractButton::clicked, this, &HomeRail::profileClicked);
    // Passes the rail's own palette, so the assignment in `restyle` is a self-assignment here and
    // only the buttons change.
    restyle(_colors);
}

// Each line is also noted in `_dividers`, from which `visibleDividers` picks. It is 24 units
// narrower than the rail, so 12 stay free on each side when centred.
QFrame* HomeRail::_divider() {
    auto* line = new QFrame(this);
    line->setFixedSize(kWidth - 24, 1);
    setDivider(line);
    _dividers.append(line);
    return line;
}

QList<QFrame*> HomeRail::visibleDividers() const {
    QList<QFrame*> shown;
    for (QFrame* line : _dividers) {
        // Asks about visibility relative to the rail, so a line in the hidden servers block does
        // not count, while a rail that is itself not on screen makes no difference.
        if (line->isVisibleTo(this))
            shown.append(line);
    }
    return shown;
}

void HomeRail::restyle(const Palette& p) {
    _colors = p;
    _addFriend->setFill(p.raisedPanel);
    _createServer->setFill(p.raisedPanel);
    _createServer->setRing(p.divider);
    _settings->setFill(p.raisedPanel);
    _settings->setGlyph(QStringLiteral("settings"), p.mutedText);
    _restyleGroups();
    _friends->viewport()->update();
}

// Separate from `restyle` because `setGroups` needs it too: new buttons have no colours until they
// pass through here.
void HomeRail::_restyleGroups() {
    for (RailButton* button : _groupButtons) {
        button->setFill(_colors.raisedPanel);
        button->setBadgePalette(_colors);
    }
}

void HomeRail::setFriends(QList<UserModel> friends) {
    _friendsModel->setUsers(std::move(friends));
}

void HomeRail::_fitFriends() {
    // As tall as its entries: the middle scrolls, the list never does.
    const int rows = _friendsModel->rowCount();
    _friends->setFixedHeight(rows * kRowHeight);
}

void HomeRail::_showCurrentFriend() {
    const QModelIndex current = _friends->currentIndex();
    if (!current.isValid())
        return;
    const QRect entry = _friends->visualRect(current);
    const QPoint centre = _friends->viewport()->mapTo(_middle->widget(), entry.center());
    // The margin is measured from the centre of the row: for a 56 high row 28 + 4 = 32, which
    // brings the whole row and 4 units around it into sight.
    _middle->ensureVisible(centre.x(), centre.y(), 0, kRowHeight / 2 + 4);
}

void HomeRail::setFriendUnread(const QString& friendId, int count) {
    _friendsModel->setUnread(friendId, count);
}

void HomeRail::setGroupUnread(const QString& groupId, int count) {
    // Counts are remembered even when the server has no button yet, and `setGroups` applies them
    // to the buttons it makes. A missing entry reads as 0, so zero and negative counts need no
    // storing.
    if (count <= 0)
        _groupUnread.remove(groupId);
    else
        _groupUnread.insert(groupId, count);
    if (RailButton* button = _groupButtonOf.value(groupId))
        button->setUnread(count);
}

void HomeRail::setRingedFriend(const QString& friendId) {
    _friendsModel->setMarked(friendId.isEmpty() ? QSet<QString>() : QSet<QString>{friendId});
}

void HomeRail::setGroups(const QList<GroupModel>& groups) {
    // An unchanged list keeps its buttons, and with them the keyboard focus one of them may have.
    // An empty list always passes on, which is cheap and leaves the block hidden.
    if (groups == _groups && !_groupButtons.isEmpty())
        return;
    _groups = groups;
    // Deferred: the click that led here may still be running in one of them.
    for (RailButton* button : std::as_const(_groupButtons)) {
        // Hidden at once, since deletion waits for the event loop and old and new buttons would
        // otherwise stand side by side until then.
        button->hide();
        button->deleteLater();
    }
    _groupButtons.clear();
    _groupButtonOf.clear();
    for (const auto& group : groups) {
        const QString name = group.name.value_or(QString());
        // avatarInitial: upper case, "?" for an empty name, a whole surrogate pair.
        auto* button = new RailButton(RailButton::Shape::Circle,
                                      name.isEmpty() ? QStringLiteral("?") : name, _groupsBlock);
        button->setLabel(avatarInitial(name));
        // The group is captured by value, as a click comes long after the list passed in may be
        // gone.
        connect(button, &QAbstractButton::clicked, this,
                [this, group] { Q_EMIT groupClicked(group); });
        // A server without an id still gets a clickable button, but no unread count can reach it.
        if (group.id) {
            button->setUnread(_groupUnread.value(*group.id));
            _groupButtonOf.insert(*group.id, button);
        }
        // The bottom line is the last item, so inserting at count - 1 puts each button just above
        // it: with two lines the first button goes to 1, the next to 2, which keeps the order of
        // the list.
        _groupsLayout->insertWidget(_groupsLayout->count() - 1, button, 0, Qt::AlignHCenter);
        _groupButtons.append(button);
    }
    _restyleGroups();
    // The keyboard goes down the rail as it is drawn: the servers after the friends, not
    // after the buttons below them that were made first.
    QWidget* previous = _friends;
    for (RailButton* button : std::as_const(_groupButtons)) {
        // Builds one chain: with servers A and B, Tab goes from the friends to A, B and then the
        // create button. Without servers it goes straight there.
        setTabOrder(previous, button);
        previous = button;
    }
    setTabOrder(previous, _createServer);
    // The lines around the servers only stand when there are servers.
    _groupsBlock->setVisible(!groups.isEmpty());
}

// Replaces the empty picture and name that the constructor gave the profile button.
void HomeRail::setOwnUser(const QString& avatarUrl, const QString& name) {
    _profile->setAvatar(_avatars, avatarUrl, name, kAvatar);
}
