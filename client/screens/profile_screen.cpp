/*
 * Shows the signed-in user's editable details and runs two coroutines over them: one saves the
 * trimmed texts, the other picks, reads, crops and uploads a picture. The page can close while
 * either is suspended, so both consult StillShown before they touch it again. A change of the user
 * refreshes the avatar but not the text fields, and a count of picture jobs drives the spinner.
 */
#include "screens/profile_screen.h"

#include "app/app_scope.h"
#include "app/navigator.h"
#include "app/still_shown.h"
#include "screens/profile/avatar_button.h"
#include "screens/profile/profile_field.h"
#include "services/api_error.h"
#include "services/auth_service.h"
#include "theme/app_theme.h"
#include "theme/stylesheet.h"
#include "utils/toast.h"
#include "widgets/app_avatar.h"
#include "widgets/app_bar.h"
#include "widgets/crop_dialog.h"
#include "widgets/full_page.h"
#include "widgets/icons.h"
#include "widgets/spinner.h"
#include "widgets/text_button.h"

#include <QCoroFuture>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <stdexcept>

namespace {

constexpr int kColumnWidth = 480;

// The picked file's bytes, or why they could not be read. Runs on a worker: it reports
// instead of throwing, which would reach the screen as an anonymous failure.
struct FileRead {
    // Empty after a failed open but also for an empty file, so `error` is what tells the two
    // apart.
    QByteArray bytes;
    QString error;
};

// Works from a path alone and touches no widget, which is what allows it to run off the GUI
// thread.
FileRead readPicture(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("Не удалось прочитать файл: %1").arg(file.errorString())};
    return {file.readAll(), {}};
}

} // namespace

ProfileScreen::ProfileScreen(AppScope& scope, ImagePicker picker, QWidget* parent)
    : QWidget(parent), _scope(scope), _picker(std::move(picker)),
      _bar(new AppBar(QStringLiteral("Профиль"), this)),
      _saveButton(new TextButton(QStringLiteral("Сохранить"))),
      _avatar(new AvatarButton(scope.avatars)),
      _hint(new QLabel(QStringLiteral("Нажмите, чтобы изменить аватар"))),
      _nickname(new ProfileField(QStringLiteral("Никнейм (как вас видят)"))),
      _name(new ProfileField(QStringLiteral("Имя (логин, для входа)"))),
      _status(new ProfileField(QStringLiteral("Статус"))), _spinner(new Spinner(nullptr, 28, 3)) {
    setObjectName(QStringLiteral("profileScreen"));
    setSurface(this, Surface::Page);

    _bar->setAction(_saveButton);

    // Filled once: later reloads of the user leave what the user is typing alone.
    if (const auto& me = _scope.auth.user()) {
        _nickname->edit()->setText(me->username.value_or(QString()));
        _name->edit()->setText(me->name);
        _status->edit()->setText(me->status.value_or(QString()));
    }
    _hint->setObjectName(QStringLiteral("profileHint"));
    _hint->setAlignment(Qt::AlignCenter);
    // Hidden explicitly, or it would appear together with the page before any upload.
    _spinner->hide();

    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("profileColumn"));
    setSurface(column, Surface::Page);
    column->setMaximumWidth(kColumnWidth);
    // The avatar, hint, fields and spinner were created without a parent; adding them to this
    // layout makes `column` their parent and owner.
    auto* fields = new QVBoxLayout(column);
    fields->setContentsMargins(24, 32, 24, 32);
    fields->setSpacing(0);
    fields->addWidget(_avatar, 0, Qt::AlignHCenter);
    fields->addSpacing(8);
    fields->addWidget(_hint);
    fields->addSpacing(28);
    fields->addWidget(_nickname);
    fields->addSpacing(14);
    fields->addWidget(_name);
    fields->addSpacing(14);
    fields->addWidget(_status);
    fields->addSpacing(20);
    fields->addWidget(_spinner, 0, Qt::AlignHCenter);
    fields->addStretch(1);

    layOutFullPage(this, _bar, column, QStringLiteral("profile"));
    // Focus given to the screen passes to the nickname field, which passes it on to its line edit.
    setFocusProxy(_nickname);

    connect(_bar, &AppBar::backClicked, this, [this] {
        // A late click while another page is on top must not pop that page.
        if (_scope.nav.top() == this)
            _scope.nav.pop();
    });
    // The returned task is dropped. A QCoro task starts at once and runs on without being held,
    // but nobody is left to receive an exception, so _save() catches failures itself.
    connect(_saveButton, &QPushButton::clicked, this, [this] { _save(); });
    connect(_avatar, &QAbstractButton::clicked, this, [this] { _pickAndCropAvatar(); });
    connect(&_scope.auth, &AuthService::changed, this, &ProfileScreen::_showUser);
    connect(&_scope.theme, &AppTheme::changed, this, &ProfileScreen::_restyle);
    // Called by hand once, because the signals above report just later changes.
    _showUser();
    _restyle();
}

AppAvatar* ProfileScreen::avatar() const {
    return _avatar->avatar();
}

ProfileChanges ProfileScreen::_changes() const {
    // An empty nickname or name leaves it as it is; an empty status clears it.
    ProfileChanges changes;
    const auto unlessEmpty = [](const QString& text) {
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    };
    // Trimmed before the test, so a nickname of spaces counts as empty: "  " gives no value and "
    // Ann " gives "Ann".
    changes.username = unlessEmpty(_nickname->edit()->text().trimmed());
    changes.name = unlessEmpty(_name->edit()->text().trimmed());
    changes.status = _status->edit()->text().trimmed();
    return changes;
}

// Sends all the field texts in one call and reports the outcome as a toast. An empty `failure`
// stands for success from the try block onwards.
QCoro::Task<void> ProfileScreen::_save() {
    const StillShown shown(this, _scope.nav);
    // The save runs to its end even when the page closes meanwhile: take what it needs now.
    AppScope& scope = _scope;
    const ProfileChanges changes = _changes();
    QString failure;
    try {
        co_await scope.auth.saveProfile(changes);
    } catch (...) {
        // The fields keep the user's text; the notice says why nothing more was saved.
        failure = describeFailure(std::current_exception());
        // A failure without a description would be taken for success below, so it gets a general
        // text.
        if (failure.isEmpty())
            failure = QStringLiteral("Ошибка");
    }
    // The page may be gone after the wait, and the toast needs it as its parent.
    if (!shown)
        co_return;
    const Palette p = scope.theme.palette();
    if (failure.isEmpty())
        showToast(this, QStringLiteral("Сохранено"), p.successGreen);
    else
        showToast(this, failure, p.errorRed);
}

// Runs picker, file read, crop dialog and upload in turn, each starting when the one before has
// finished. An empty path ends it before the spinner shows, and a cancelled crop uploads nothing
// and shows no toast.
QCoro::Task<void> ProfileScreen::_pickAndCropAvatar() {
    const StillShown shown(this, _scope.nav);
    // A local reference stays usable once the page is deleted, when `_scope` could no longer be
    // read through `this`. The upload below relies on it, as `shown` is not tested between the
    // crop and setAvatar().
    AppScope& scope = _scope;
    const QString path = co_await _picker(this);
    if (path.isEmpty() || !shown)
        co_return;
    // Counted from here rather than from the click, so the spinner stays hidden while the user is
    // still choosing a file.
    _setUploads(_uploads + 1);
    QString failure;
    try {
        // Reading a large file (or one on a slow disk) must not hold the window.
        const FileRead file = co_await QtConcurrent::run(&readPicture, path);
        if (!shown)
            co_return;
        // Turned into an exception here, so a file that cannot be opened reaches the toast by the
        // same route as a failed crop or upload.
        if (!file.error.isEmpty())
            throw std::runtime_error(file.error.toStdString());
        const std::optional<QByteArray> cropped =
            co_await CropDialog::ask(this, scope.theme, file.bytes);
        if (cropped)
            co_await scope.auth.setAvatar(*cropped);
    } catch (...) {
        failure = describeFailure(std::current_exception());
    }
    if (!shown)
        co_return;
    if (!failure.isEmpty())
        showToast(this, failure, scope.theme.palette().errorRed);
    _setUploads(_uploads - 1);
}

// The count changes just here, which keeps uploading() and the spinner in step. Two overlapping
// picks take it through 1, 2, 1 and 0, and the spinner hides at the 0.
void ProfileScreen::_setUploads(int uploads) {
    // Counted: a second pick while one is under way keeps the indicator until both end.
    _uploads = std::max(0, uploads);
    _spinner->setVisible(_uploads > 0);
}

void ProfileScreen::_showUser() {
    const auto& me = _scope.auth.user();
    // With no user the avatar gets an empty address and the name "?", so this can run while nobody
    // is signed in.
    _avatar->setUser(me ? me->avatarUrl.value_or(QString()) : QString(),
                     me ? me->name : QStringLiteral("?"));
}

void ProfileScreen::_restyle() {
    const Palette p = _scope.theme.palette();
    _bar->restyle(p);
    _saveButton->setTone(TextButton::Tone::Accent);
    // The second colour is drawn as the badge's thin outline and has to match the page behind it
    // to look like a gap. The badge and the focus ring share the accent.
    _avatar->setColors(p.accent, p.pageBackground, p.accent);
    // The looks do not depend on the palette; the call made at the end of construction is what
    // first sets them.
    _nickname->setLook(ProfileField::Look::Emphasised);
    _name->setLook(ProfileField::Look::Quiet);
    _status->setLook(ProfileField::Look::Plain);
    _spinner->setColor(p.accent);
}
