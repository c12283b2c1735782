/*
 * Assembles the settings page and links its cards to the app's services. The constructor builds
 * the column, connects the signals, fills in the user and colours, and then starts the device
 * listing, whose result reaches the sound card later. Two coroutines, listing and sign-out, can
 * outlast the page, so each takes a StillShown guard before its first wait and tests it before
 * going on. The theme, the user and the navigator come from the shared scope.
 */
#include "screens/settings_screen.h"

#include "app/app_scope.h"
#include "app/navigator.h"
#include "app/still_shown.h"
#include "screens/settings/account_card.h"
#include "screens/settings/sound_card.h"
#include "screens/settings/theme_card.h"
#include "services/auth_service.h"
#include "theme/app_theme.h"
#include "theme/stylesheet.h"
#include "widgets/app_bar.h"
#include "widgets/confirm_dialog.h"
#include "widgets/full_page.h"
#include "widgets/icons.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kColumnWidth = 560;

} // namespace

SettingsScreen::SettingsScreen(AppScope& scope, DeviceLister listDevices, QWidget* parent)
    : QWidget(parent), _scope(scope), _listDevices(std::move(listDevices)),
      _bar(new AppBar(QStringLiteral("Настройки"), this)), _themeCard(new ThemeCard(scope.theme)),
      _accountCard(new AccountCard), _soundCard(new SoundCard(scope.sound)),
      _signOut(new QPushButton(QStringLiteral("Выйти"))) {
    setObjectName(QStringLiteral("settingsScreen"));
    setSurface(this, Surface::Page);

    _signOut->setObjectName(QStringLiteral("signOut"));
    _signOut->setAccessibleName(_signOut->text());
    _signOut->setCursor(Qt::PointingHandCursor);
    _signOut->setAutoDefault(false);
    _signOut->setIconSize(QSize(20, 20));
    _signOut->setMinimumHeight(48);

    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("settingsColumn"));
    setSurface(column, Surface::Page);
    column->setMaximumWidth(kColumnWidth);
    auto* items = new QVBoxLayout(column);
    items->setContentsMargins(16, 8, 16, 32);
    items->setSpacing(0);
    // The first pair spells out its type; the other two are plain braces that take it from there.
    for (auto [title, card] : {std::pair<QString, QWidget*>{QStringLiteral("ТЕМА"), _themeCard},
                               {QStringLiteral("АККАУНТ"), _accountCard},
                               {QStringLiteral("ЗВУК"), _soundCard}}) {
        items->addSpacing(16);
        items->addWidget(_sectionTitle(title));
        items->addSpacing(8);
        items->addWidget(card);
    }
    items->addSpacing(32);
    items->addWidget(_signOut);
    items->addStretch(1);

    layOutFullPage(this, _bar, column, QStringLiteral("settings"));

    connect(_bar, &AppBar::backClicked, this, [this] {
        // Pops only while this page is on top; otherwise a late click would close some other page.
        if (_scope.nav.top() == this)
            _scope.nav.pop();
    });
    connect(_signOut, &QPushButton::clicked, this, [this] { _logout(); });
    connect(&_scope.auth, &AuthService::changed, this, &SettingsScreen::_showUser);
    connect(&_scope.theme, &AppTheme::changed, this, &SettingsScreen::_restyle);
    _showUser();
    _restyle();
    // Not awaited, as a constructor can't wait: the page is usable at once and the drop-downs fill
    // when the listing ends.
    _loadDevices();
}

SettingsScreen::~SettingsScreen() {
    // The question belongs to this page: it goes with it (a sign-out elsewhere, say).
    if (_confirm)
        _confirm->dismiss();
}

QLabel* SettingsScreen::_sectionTitle(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(4, 0, 0, 0);
    QFont font = label->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    label->setFont(font);
    label->setObjectName(QStringLiteral("settingsSection"));
    return label;
}

QCoro::Task<void> SettingsScreen::_loadDevices() {
    const StillShown shown(this);
    QList<AudioDevice> devices;
    try {
        devices = co_await _listDevices();
    } catch (...) {
        // Nothing listed: the drop-down keeps its hint and the sliders stay.
    }
    // The listing may end after the page has gone, and its members can't be used then. After a
    // failure the list is empty, yet it is still passed on and counts as loaded.
    if (!shown)
        co_return;
    _soundCard->setDevices(devices);
    _devicesLoaded = true;
}

QCoro::Task<void> SettingsScreen::_logout() {
    // One question at a time: a second click while the dialog exists does nothing. The pointer
    // clears itself when the dialog is deleted, so a later click asks again.
    if (_confirm)
        co_return;
    const StillShown shown(this, _scope.nav);
    // Taken before the wait, so the logout call below doesn't have to read a member of the page.
    AuthService& auth = _scope.auth;
    ConfirmAnswers answers{QStringLiteral("Отмена"), QStringLiteral("Выйти"),
                           TextButton::Tone::Cancel};
    _confirm = new ConfirmDialog(window(), _scope.theme, QStringLiteral("Выйти?"), answers);
    const std::optional<QVariant> answer = co_await _confirm->result();
    // Dismissed, cancelled, or the page went away meanwhile: stay signed in.
    if (!shown || !answer || !answer->toBool())
        co_return;
    // The root then shows the login screen as the only page.
    co_await auth.logout();
}

void SettingsScreen::_showUser() {
    _accountCard->setUser(_scope.auth.user());
}

// The theme card isn't restyled here, as it listens to the theme itself. The sign-out icon is made
// anew because its colour comes from the palette.
void SettingsScreen::_restyle() {
    const Palette p = _scope.theme.palette();
    _bar->restyle(p);
    _soundCard->restyle(p);
    _signOut->setIcon(icon(QStringLiteral("logout"), p.errorRed, 20));
}
