#include "widgets/user_list_view.h"

#include "services/avatar_loader.h"
#include "theme/colour_tokens.h"
#include "theme/stylesheet.h"
#include "widgets/app_avatar.h"
#include "widgets/icons.h"
#include "widgets/shown_name.h"
#include "widgets/unread_badge.h"
#include "widgets/user_list_model.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {

constexpr int kAvatar = 40;
constexpr int kIcon = 24;
constexpr int kIconBox = 40; // the click target around an icon
constexpr int kTick = 20;

bool hasAvatar(UserListView::Kind kind) {
    return kind != UserListView::Kind::Candidates;
}

bool statusBelow(UserListView::Kind kind) {
    return kind == UserListView::Kind::Search || kind == UserListView::Kind::Candidates;
}

int padding(UserListView::Kind kind) {
    return kind == UserListView::Kind::Search ? 8 : 16;
}

// The trailing controls of a row, right to left order reversed: [primary, secondary].
QRect iconBox(const QRect& row, UserListView::Kind kind, int slot) {
    // Slot 0 is the chat icon, slot 1 the icon after it; the last one ends at the padding.
    const int right = row.right() - padding(kind) + 8;
    const int gap = kind == UserListView::Kind::People ? 8 : 0;
    const int x = right - (2 - slot) * kIconBox - (slot == 0 ? gap : 0) + 1;
    return QRect(x, row.center().y() - kIconBox / 2 + 1, kIconBox, kIconBox);
}

class UserRowDelegate : public QStyledItemDelegate {
public:
    explicit UserRowDelegate(UserListView* view) : QStyledItemDelegate(view), _view(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {200, _view->rowHeight()};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const Palette& p = _view->colors();
        const UserListView::Kind kind = _view->kind();
        const QRect row = option.rect;
        painter->save();
        painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        const bool hovered = option.state & QStyle::State_MouseOver;
        const bool current = (option.state & QStyle::State_HasFocus) && _view->hasFocus();
        if (hovered || current) {
            QPainterPath path;
            path.addRoundedRect(QRectF(row).adjusted(4, 2, -4, -2), 8, 8);
            painter->fillPath(path, withOpacity(p.accent, current ? 0.16 : 0.08));
        }

        int x = row.left() + padding(kind);
        if (hasAvatar(kind)) {
            const QRect avatar(x, row.center().y() - kAvatar / 2 + 1, kAvatar, kAvatar);
            paintAvatar(*painter, avatar, _view->avatars(),
                        index.data(UserListModel::AvatarUrlRole).toString(),
                        index.data(Qt::DisplayRole).toString());
            x = avatar.right() + 1 + 16;
        }

        // Trailing controls decide where the text must end.
        int textRight = row.right() - padding(kind);
        if (kind == UserListView::Kind::Friends || kind == UserListView::Kind::People) {
            const QRect chat = _view->actionRect(index.row(), UserListView::Action::Primary);
            painter->drawPixmap(chat.center() - QPoint(kIcon / 2, kIcon / 2) + QPoint(1, 1),
                                iconPixmap(QStringLiteral("chat_bubble"), p.accent, kIcon));
            textRight = chat.left() - 8;
            // A friend's unread count stands beside the chat icon.
            if (const int unread = index.data(UserListModel::UnreadRole).toInt(); unread > 0) {
                const QSize badge = unread_badge::size(unread);
                unread_badge::paint(*painter,
                                    QPointF(textRight, row.center().y() - badge.height() / 2.0 + 1),
                                    unread, p);
                textRight -= badge.width() + 8;
            }
            const QRect second = _view->actionRect(index.row(), UserListView::Action::Secondary);
            if (!second.isEmpty()) {
                const QString name = kind == UserListView::Kind::Friends
                                         ? QStringLiteral("person_remove")
                                         : QStringLiteral("person_add");
                painter->drawPixmap(second.center() - QPoint(kIcon / 2, kIcon / 2) + QPoint(1, 1),
                                    iconPixmap(name, p.mutedText, kIcon));
            }
        } else if (kind == UserListView::Kind::Candidates) {
            const QRectF box(row.right() - padding(kind) - kTick + 1,
                             row.center().y() - kTick / 2.0 + 1, kTick, kTick);
            const bool ticked = index.data(UserListModel::MarkedRole).toBool();
            painter->setPen(ticked ? QPen(Qt::NoPen) : QPen(p.mutedText, 2));
            painter->setBrush(ticked ? QBrush(p.accent) : QBrush(Qt::NoBrush));
            painter->drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
            if (ticked)
                painter->drawPixmap(
                    box.topLeft().toPoint(),
                    iconPixmap(QStringLiteral("check"), tokens::colour(tokens::onAccent), kTick));
            textRight = static_cast<int>(box.left()) - 12;
        }

        const QString name = index.data(Qt::DisplayRole).toString();
        const QString status = index.data(UserListModel::StatusRole).toString();
        QFont nameFont = option.font;
        nameFont.setPixelSize(15);
        QFont statusFont = option.font;
        statusFont.setPixelSize(12);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics statusMetrics(statusFont);
        const int width = qMax(0, textRight - x);
        if (statusBelow(kind) && !status.isEmpty()) {
            const int block = nameMetrics.height() + 2 + statusMetrics.height();
            const int top = row.center().y() - block / 2 + 1;
            painter->setFont(nameFont);
            painter->setPen(p.textColor);
            painter->drawText(QRect(x, top, width, nameMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              shownName(name, nameMetrics, width));
            painter->setFont(statusFont);
            painter->setPen(p.mutedText);
            painter->drawText(
                QRect(x, top + nameMetrics.height() + 2, width, statusMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter,
                statusMetrics.elidedText(status, Qt::ElideRight, width));
        } else {
            const QRect line(x, row.top(), width, row.height());
            painter->setFont(nameFont);
            painter->setPen(p.textColor);
            const QString drawnName = shownName(name, nameMetrics, width);
            painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, drawnName);
            const int used = nameMetrics.horizontalAdvance(drawnName) + 8;
            if (!status.isEmpty() && used < width) {
                painter->setFont(statusFont);
                painter->setPen(p.mutedText);
                painter->drawText(line.adjusted(used, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                                  statusMetrics.elidedText(status, Qt::ElideRight, width - used));
            }
        }
        painter->restore();
    }

private:
    UserListView* _view;
};

} // namespace

UserListView::UserListView(Kind kind, UserListModel* model, AvatarLoader& avatars, QWidget* parent)
    : QListView(parent), _kind(kind), _model(model), _avatars(avatars) {
    setModel(model);
    setItemDelegate(new UserRowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setProperty("plainList", true);
    verticalScrollBar()->setSingleStep(24);
    // The avatars of network pictures appear as they arrive.
    connect(&_avatars, &AvatarLoader::finished, viewport(), qOverload<>(&QWidget::update));
}

void UserListView::restyle(const Palette& colors) {
    _colors = colors;
    viewport()->update();
}

int UserListView::rowHeight() const {
    switch (_kind) {
    case Kind::Search:
        return 56;
    case Kind::Candidates:
        return 60;
    default:
        return 64;
    }
}

void UserListView::setUsers(QList<UserModel> users) {
    const int scrolled = verticalScrollBar()->value();
    _model->setUsers(std::move(users));
    verticalScrollBar()->setValue(scrolled);
}

bool UserListView::_hasSecondary(int row) const {
    if (_kind == Kind::Friends)
        return true;
    if (_kind == Kind::People)
        return !_model->index(row).data(UserListModel::MarkedRole).toBool();
    return false;
}

QRect UserListView::actionRect(int row, Action action) const {
    const QRect rowRect = visualRect(_model->index(row));
    if (rowRect.isEmpty())
        return {};
    if (_kind == Kind::Search || _kind == Kind::Candidates)
        return action == Action::Primary ? rowRect : QRect();
    // Trailing: a row without the second icon ends with its chat icon.
    if (!_hasSecondary(row))
        return action == Action::Primary ? iconBox(rowRect, _kind, 1) : QRect();
    return iconBox(rowRect, _kind, action == Action::Primary ? 0 : 1);
}

QString UserListView::_secondaryName() const {
    return _kind == Kind::Friends ? QStringLiteral("Удалить из друзей")
                                  : QStringLiteral("Добавить в друзья");
}

QStringList UserListView::actionNames(int row) const {
    if (row < 0 || row >= _model->rowCount() || (_kind != Kind::Friends && _kind != Kind::People))
        return {};
    QStringList names{QStringLiteral("Написать")};
    if (_hasSecondary(row))
        names << _secondaryName();
    return names;
}

void UserListView::contextMenuEvent(QContextMenuEvent* event) {
    const bool byKey = event->reason() == QContextMenuEvent::Keyboard;
    const int row = byKey ? (currentIndex().isValid() ? currentIndex().row() : -1)
                          : indexAt(event->pos()).row();
    const QStringList names = actionNames(row);
    if (names.isEmpty() || (_menu && _menu->isVisible()))
        return;
    event->accept();
    setCurrentIndex(_model->index(row));
    auto* menu = new QMenu(this);
    _menu = menu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(_model->index(row).data(Qt::AccessibleTextRole).toString());
    // By id: the lists may reload while the menu is open.
    const QString id = _model->user(row).id;
    for (int i = 0; i < names.size(); ++i) {
        const Action action = i == 0 ? Action::Primary : Action::Secondary;
        connect(menu->addAction(names[i]), &QAction::triggered, this,
                [this, id, action] { _run(_model->rowOf(id), action); });
    }
    const QPoint at =
        byKey ? viewport()->mapToGlobal(visualRect(currentIndex()).center()) : event->globalPos();
    menu->popup(at);
}

void UserListView::focusInEvent(QFocusEvent* event) {
    // Keys act on the current row: arriving by keyboard makes the first row current.
    if (!currentIndex().isValid() && _model->rowCount() > 0)
        setCurrentIndex(_model->index(0));
    QListView::focusInEvent(event);
}

void UserListView::_run(int row, Action action) {
    if (row < 0 || row >= _model->rowCount())
        return;
    // A copy: the handler may reload the list under us.
    const UserModel user = _model->user(row);
    if (action == Action::Primary)
        Q_EMIT primaryClicked(user);
    else if (_hasSecondary(row))
        Q_EMIT secondaryClicked(user);
}

void UserListView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    for (const Action action : {Action::Primary, Action::Secondary}) {
        if (actionRect(index.row(), action).contains(event->position().toPoint())) {
            _run(index.row(), action);
            return;
        }
    }
}

void UserListView::keyPressEvent(QKeyEvent* event) {
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        _run(row, Action::Primary);
        return;
    case Qt::Key_Space:
        if (_kind == Kind::Candidates) {
            _run(row, Action::Primary);
            return;
        }
        break;
    case Qt::Key_Delete:
        if (_kind == Kind::Friends) {
            _run(row, Action::Secondary);
            return;
        }
        break;
    case Qt::Key_Menu:
    case Qt::Key_F10:
        // The row's menu, whether or not the platform turns the key into a menu request.
        if (event->key() == Qt::Key_Menu || event->modifiers() == Qt::ShiftModifier) {
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos());
            contextMenuEvent(&menu);
            return;
        }
        break;
    case Qt::Key_Insert:
    case Qt::Key_Plus:
        if (_kind == Kind::People) {
            _run(row, Action::Secondary);
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

bool UserListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip && (_kind == Kind::Friends || _kind == Kind::People)) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        QString tip;
        if (index.isValid()) {
            if (actionRect(index.row(), Action::Primary).contains(help->pos()))
                tip = QStringLiteral("Написать");
            else if (actionRect(index.row(), Action::Secondary).contains(help->pos()))
                tip = _kind == Kind::Friends ? QStringLiteral("Удалить из друзей")
                                             : QStringLiteral("Добавить в друзья");
        }
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QListView::viewportEvent(event);
}
