#pragma once

#include "theme/app_theme.h"

#include <QListView>
#include <QMenu>
#include <QPointer>

struct UserModel;
class AvatarLoader;
class UserListModel;

// A lazily drawn list of users (thousands scroll smoothly: rows are painted, not built).
// The kind decides what a row shows and what a click on it does:
//   Friends     avatar, name and status on one line; chat icon, remove icon
//   People      the same; chat icon, add icon unless the row is marked (a friend)
//   Search      avatar, name, status below; the whole row picks the user
//   Candidates  name, status below, a tick box; the whole row ticks or unticks
class UserListView : public QListView {
    Q_OBJECT
public:
    enum class Kind { Friends, People, Search, Candidates };
    enum class Action { Primary, Secondary };

    UserListView(Kind kind, UserListModel* model, AvatarLoader& avatars, QWidget* parent = nullptr);

    Kind kind() const { return _kind; }
    UserListModel* userModel() const { return _model; }
    AvatarLoader& avatars() const { return _avatars; }
    const Palette& colors() const { return _colors; }
    void restyle(const Palette& colors);
    int rowHeight() const;

    // Where a click runs `action` on `row`, in viewport coordinates; empty when the row
    // has no such control. Primary is the chat icon, or the whole row for Search and
    // Candidates; Secondary is the remove or add icon.
    QRect actionRect(int row, Action action) const;

    // Replaces the rows, keeping the scroll position.
    void setUsers(QList<UserModel> users);
    // The names of the row's actions as its menu offers them ("Написать", ...).
    QStringList actionNames(int row) const;

Q_SIGNALS:
    void primaryClicked(const UserModel& user);
    void secondaryClicked(const UserModel& user);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The row's icons as a menu: the Menu key, Shift+F10 or a right click reach them, and
    // a screen reader reads and presses its entries.
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    bool _hasSecondary(int row) const;
    QString _secondaryName() const;
    void _run(int row, Action action);

    Kind _kind;
    UserListModel* _model;
    AvatarLoader& _avatars;
    QPointer<QMenu> _menu;
    Palette _colors = Palette::dark();
};
