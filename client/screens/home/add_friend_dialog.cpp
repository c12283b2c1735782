/*
 * Runs a user search as the text changes and finishes the dialog with the user that is clicked.
 * Each change goes through `_searchResults`, which numbers it and starts `_search`; the answer is
 * used only if its number is still the latest. The visible state is kept in the stacked widget
 * alone: `_show` sets the page and `results` reads it back. `pick` wraps all this into one
 * awaitable call.
 */
#include "screens/home/add_friend_dialog.h"

#include "app/app_scope.h"
#include "app/still_shown.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "widgets/spinner.h"
#include "widgets/text_button.h"
#include "widgets/user_list_model.h"
#include "widgets/user_list_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
constexpr int kResultsHeight = 320;
}

AddFriendDialog::AddFriendDialog(QWidget* window, AppScope& scope)
    : OverlayDialog(window, scope.theme, QStringLiteral("Добавить в друзья")), _scope(scope),
      _field(new QLineEdit(card())), _area(new QStackedWidget(card())),
      _spinner(new Spinner(nullptr, 28, 3)),
      _nothing(new QLabel(QStringLiteral("Ничего не найдено"))), _model(new UserListModel(this)),
      _list(new UserListView(UserListView::Kind::Search, _model, scope.avatars)),
      _close(new TextButton(QStringLiteral("Закрыть"), card())) {
    const QString hint = QStringLiteral("Поиск по имени или никнейму...");
    _field->setObjectName(QStringLiteral("friendSearch"));
    _nothing->setObjectName(QStringLiteral("friendNothing"));
    _field->setPlaceholderText(hint);
    _field->setAccessibleName(hint);
    _list->setAccessibleName(QStringLiteral("Найденные пользователи"));
    _field->setFixedWidth(kContentWidth);
    _field->setFixedHeight(44);

    auto* spinnerPage = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    _nothing->setAlignment(Qt::AlignCenter);
    // The list is only as tall as its rows; the rest of the area stays empty.
    auto* listPage = new QWidget;
    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(_list);
    listLayout->addStretch(1);
    // The pages must be added in the order of `Results`, because `_show` and `results` cast
    // between the enum and the page index: Empty is 0, Waiting 1, NothingFound 2, List 3.
    _area->addWidget(new QWidget);
    _area->addWidget(spinnerPage);
    _area->addWidget(_nothing);
    _area->addWidget(listPage);
    _area->setFixedSize(kContentWidth, kResultsHeight);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(_close);
    body()->setSpacing(12);
    body()->addWidget(_field);
    body()->addWidget(_area);
    body()->addLayout(actions);

    connect(_field, &QLineEdit::textChanged, this, &AddFriendDialog::_searchResults);
    connect(_close, &QPushButton::clicked, this, &OverlayDialog::dismiss);
    connect(_list, &UserListView::primaryClicked, this,
            [this](const UserModel& user) { finish(QVariant::fromValue(user)); });
    _show(Results::Empty);
}

QCoro::Task<std::optional<UserModel>> AddFriendDialog::pick(QWidget* window, AppScope& scope) {
    auto* dialog = new AddFriendDialog(window, scope);
    const std::optional<QVariant> picked = co_await dialog->result();
    // No value means that the dialog closed without a user being picked.
    if (!picked)
        co_return std::nullopt;
    co_return picked->value<UserModel>();
}

AddFriendDialog::Results AddFriendDialog::results() const {
    return static_cast<Results>(_area->currentIndex());
}

void AddFriendDialog::_show(Results results) {
    _area->setCurrentIndex(static_cast<int>(results));
}

void AddFriendDialog::_searchResults(const QString& text) {
    // Any answer still on its way belongs to an older text from now on.
    const quint64 generation = ++_generation;
    if (text.isEmpty()) {
        // With the field cleared the next text starts afresh, so it shows the spinner again
        // instead of old results.
        _answered = false;
        _model->setUsers({});
        _show(Results::Empty);
        return;
    }
    // The spinner shows only until the first answer. After that the previous results stay up while
    // a newer search runs, so the area does not flicker with each letter.
    if (!_answered)
        _show(Results::Waiting);
    _search(text, generation);
}

// The text is taken by value because the caller's reference may be dead by the time the coroutine
// resumes.
QCoro::Task<void> AddFriendDialog::_search(QString text, quint64 generation) {
    const StillShown shown(this);
    DatabaseService& db = _scope.db;
    QList<UserModel> found = co_await db.searchUsers(std::move(text));
    // `shown` is tested first, as `_generation` is a member and may be gone with the dialog. If
    // "a" was search 1 and "an" search 2, a late answer to 1 finds `_generation` at 2 and is
    // dropped.
    if (!shown || generation != _generation)
        co_return;
    const auto& me = _scope.auth.user();
    if (me)
        found.removeIf([&](const UserModel& u) { return u.id == me->id; });
    _answered = true;
    _list->setUsers(found);
    // Grows with the rows up to the height of the area: at a row height of 60, three users give
    // 180, while six would need 360 and get 320, and the list scrolls.
    _list->setFixedHeight(
        qMin(static_cast<int>(found.size()) * _list->rowHeight(), kResultsHeight));
    _show(found.isEmpty() ? Results::NothingFound : Results::List);
}

void AddFriendDialog::restyle(const Palette& p) {
    OverlayDialog::restyle(p);
    QPalette fieldPalette = _field->palette();
    fieldPalette.setColor(QPalette::PlaceholderText, p.mutedText);
    fieldPalette.setColor(QPalette::Text, p.textColor);
    _field->setPalette(fieldPalette);
    _spinner->setColor(p.accent);
    _list->restyle(p);
    _close->setTone(TextButton::Tone::Muted);
}
