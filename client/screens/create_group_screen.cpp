/*
 * Shows a form with a name field and a list of users to tick, and passes the id of the created
 * group to the navigator. `_load` starts at the end of the constructor and swaps the spinner for
 * the list once the users arrive. Ticks go through `_toggle` into `_selectedIds`, from which both
 * the list's marks and the members sent by `_create` are taken. After a wait, both coroutines
 * check that the screen is still there before they touch it.
 */
#include "screens/create_group_screen.h"

#include "app/app_scope.h"
#include "app/navigator.h"
#include "app/still_shown.h"
#include "services/auth_service.h"
#include "theme/app_theme.h"
#include "theme/stylesheet.h"
#include "utils/toast.h"
#include "widgets/app_bar.h"
#include "widgets/icons.h"
#include "widgets/spinner.h"
#include "widgets/text_button.h"
#include "widgets/user_list_model.h"
#include "widgets/user_list_view.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

CreateGroupScreen::CreateGroupScreen(AppScope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _bar(new AppBar(QStringLiteral("Создать сервер"), this)),
      _createButton(new TextButton(QStringLiteral("Создать"))), _name(new QLineEdit(this)),
      _caption(new QLabel(QStringLiteral("Выберите участников:"), this)),
      _area(new QStackedWidget(this)), _spinner(new Spinner(nullptr, 36, 3.5)),
      _model(new UserListModel(this)),
      _list(new UserListView(UserListView::Kind::Candidates, _model, scope.avatars)) {
    setObjectName(QStringLiteral("createGroupScreen"));
    setSurface(this, Surface::Page);

    _bar->setAction(_createButton);

    const QString hint = QStringLiteral("Название сервера");
    _name->setPlaceholderText(hint);
    _name->setAccessibleName(hint);
    _name->setFixedHeight(48);
    _model->setCheckable(true);
    _list->setAccessibleName(QStringLiteral("Участники"));

    auto* spinnerPage = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    // The first page added to a QStackedWidget becomes the current one, so the spinner shows until
    // `_load` switches to the list.
    _area->addWidget(spinnerPage);
    _area->addWidget(_list);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 16, 16, 0);
    body->setSpacing(12);
    body->addWidget(_name);
    body->addSpacing(4);
    _name->setObjectName(QStringLiteral("groupName"));
    _caption->setObjectName(QStringLiteral("groupCaption"));
    body->addWidget(_caption);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_bar);
    column->addLayout(body);
    column->addSpacing(4);
    // The rows' highlight starts at the field's edge and their names at its text.
    auto* listRow = new QHBoxLayout;
    listRow->setContentsMargins(12, 0, 12, 0);
    listRow->addWidget(_area);
    column->addLayout(listRow, 1);

    connect(_bar, &AppBar::backClicked, this, [this] { _leave(QVariant()); });
    connect(_createButton, &QPushButton::clicked, this, [this] { _create(); });
    connect(_list, &UserListView::primaryClicked, this,
            [this](const UserModel& user) { _toggle(user.id); });
    connect(&_scope.theme, &AppTheme::changed, this, &CreateGroupScreen::_restyle);
    _restyle();
    // Has to come last: a QCoro task runs at once up to its first real wait, so `_load` may use
    // the widgets before the constructor returns.
    _load();
}

// Static and given a guarded pointer, so it can be asked after a wait in which the screen was
// destroyed. The null test goes first because `_scope` is read through the pointer.
bool CreateGroupScreen::_onTop(const QPointer<CreateGroupScreen>& self) {
    return self && self->_scope.nav.top() == self.data();
}

// Pops only while this screen is the top one, so a late call does not close another screen.
void CreateGroupScreen::_leave(const QVariant& result) {
    QPointer<CreateGroupScreen> self(this);
    if (_onTop(self))
        _scope.nav.pop(result);
}

QCoro::Task<void> CreateGroupScreen::_load() {
    const StillShown shown(this);
    const auto& me = _scope.auth.user();
    // The id is copied before the wait, since the signed-in user may change while the answer is on
    // its way.
    const std::optional<QString> myId = me ? std::optional(me->id) : std::nullopt;
    const UserDirectory all = co_await _scope.db.getAllUsers();
    if (!shown)
        co_return;
    UserDirectory candidates;
    for (const UserModel& u : all) {
        if (!myId || u.id != *myId)
            candidates.insert(u);
    }
    _candidates = std::move(candidates);
    _loading = false;
    _list->setUsers(_candidates.values());
    _area->setCurrentWidget(_list);
}

void CreateGroupScreen::_toggle(const QString& userId) {
    // `removeOne` tells whether the id was there, so an absent id is the one to add. Pressing A,
    // B, A, A gives [A], [A, B], [B], [B, A]: an id ticked again goes to the end.
    if (!_selectedIds.removeOne(userId))
        _selectedIds.append(userId);
    _model->setMarked(QSet<QString>(_selectedIds.cbegin(), _selectedIds.cend()));
}

QCoro::Task<void> CreateGroupScreen::_create() {
    QPointer<CreateGroupScreen> self(this);
    const QString name = _name->text().trimmed();
    if (name.isEmpty() || _selectedIds.isEmpty()) {
        showToast(this, QStringLiteral("Укажите название и выберите участников"),
                  _scope.theme.palette().errorRed);
        co_return;
    }
    const auto& me = _scope.auth.user();
    if (!me)
        co_return;
    // The creator goes first: ticks [B, A] give [me, B, A]. Built before the wait, so later ticks
    // do not change this request.
    const QStringList members = QStringList{me->id} + _selectedIds;
    QString id;
    try {
        id = co_await _scope.db.createGroup(name, members);
    } catch (...) {
        co_return; // the screen stays as it was; another press may try again
    }
    // `self` lives in the coroutine's frame and so outlasts the screen. If the screen is gone or
    // covered, the group still exists; only the toast and the closing are skipped.
    if (!_onTop(self))
        co_return;
    showToast(this, QStringLiteral("Сервер создан!"), _scope.theme.palette().successGreen);
    _leave(id);
}

void CreateGroupScreen::_restyle() {
    const Palette p = _scope.theme.palette();
    _bar->restyle(p);
    _createButton->setTone(TextButton::Tone::Accent);
    QPalette fieldPalette = _name->palette();
    fieldPalette.setColor(QPalette::PlaceholderText, p.mutedText);
    _name->setPalette(fieldPalette);
    _spinner->setColor(p.accent);
    _list->restyle(p);
}

void CreateGroupScreen::focusInEvent(QFocusEvent* event) {
    // Focus given to the page goes to its field. Not a focus proxy: a proxy makes Tab
    // jump from the last control straight into the field, past the controls above it.
    _name->setFocus(event->reason());
}
