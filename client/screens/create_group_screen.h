#pragma once

#include "services/database_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

struct AppScope;
class AppBar;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class Spinner;
class TextButton;
class UserListModel;
class UserListView;

// Creates a server: a name and members ticked among all other users. Closes with the new
// server's id after a successful create, with nothing by its back control.
class CreateGroupScreen : public QWidget {
    Q_OBJECT
public:
    explicit CreateGroupScreen(AppScope& scope, QWidget* parent = nullptr);

    bool loading() const { return _loading; }
    const UserDirectory& candidates() const { return _candidates; }
    // The ticked ids in the order they were ticked.
    const QStringList& selectedIds() const { return _selectedIds; }
    QLineEdit* nameField() const { return _name; }
    UserListView* candidatesView() const { return _list; }

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    QCoro::Task<void> _load();
    QCoro::Task<void> _create();
    void _toggle(const QString& userId);
    void _leave(const QVariant& result);
    static bool _onTop(const QPointer<CreateGroupScreen>& self);
    void _restyle();

    AppScope& _scope;
    UserDirectory _candidates;
    QStringList _selectedIds;
    bool _loading = true;

    AppBar* _bar;
    TextButton* _createButton;
    QLineEdit* _name;
    QLabel* _caption;
    QStackedWidget* _area;
    Spinner* _spinner;
    UserListModel* _model;
    UserListView* _list;
};
