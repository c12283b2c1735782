#include "app/vesk_app.h"

#include "app/desktop_presence.h"
#include "app/live_session.h"
#include "app/navigator.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "services/alert_policy.h"
#include "services/auth_service.h"
#include "services/avatar_loader.h"
#include "services/database_service.h"
#include "services/draft_store.h"
#include "services/sound_choices.h"
#include "services/update_state.h"
#include "theme/toolkit_theme.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>

VeskApp::VeskApp(AuthService& auth, UpdateState* updates, QWidget* parent)
    : VeskApp(auth, updates, QDBusConnection::sessionBus(), parent) {}

VeskApp::VeskApp(AuthService& auth, UpdateState* updates, QDBusConnection desktopBus,
                 QWidget* parent)
    : QMainWindow(parent), _auth(auth), _db(std::make_unique<DatabaseService>(auth.api())),
      _sound(std::make_unique<SoundChoices>()), _avatars(std::make_unique<AvatarLoader>()),
      _live(std::make_unique<LiveSession>(auth, *_db, UserStream::Options{})),
      _ownUpdates(updates ? nullptr : std::make_unique<UpdateState>()),
      _drafts(std::make_unique<DraftStore>()),
      _desktop(std::make_unique<DesktopPresence>(std::move(desktopBus))), _nav(new Navigator(this)),
      _scope{_auth,     _theme,   *_db,         *_nav,      updates ? *updates : *_ownUpdates,
             *_avatars, *_drafts, _sound.get(), _live.get()} {
    setWindowTitle(QStringLiteral("vesk-chat"));
    setCentralWidget(_nav);
    resize(1100, 720);
    setMinimumSize(360, 480);
    _applyTheme(false);
    // Connected before any screen exists, so the old look is captured before screens restyle.
    connect(&_theme, &AppTheme::changed, this, [this] { _applyTheme(true); });
    connect(&_auth, &AuthService::changed, this, &VeskApp::_chooseFirstScreen);
    connect(&_desktop->tray(), &AppTray::openRequested, this, &VeskApp::_raise);
    // The same way out as closing the window.
    connect(&_desktop->tray(), &AppTray::quitRequested, this, &VeskApp::close);
    connect(&_desktop->notifier(), &DesktopNotifier::chatActivated, this,
            &VeskApp::_openFromDesktop);
    // What the user stream brings reaches the desktop: the total on the tray and the
    // taskbar, a notification for a message the user is not reading.
    connect(&_live->counts(), &UnreadCounts::totalChanged, this, &VeskApp::setUnreadTotal);
    connect(&_live->stream(), &UserStream::messageReceived, this, &VeskApp::alert);
    _chooseFirstScreen();
}

VeskApp::~VeskApp() {
    // Screens hold references into the scope: end them before the objects it names.
    delete _nav;
}

void VeskApp::_chooseFirstScreen() {
    // The one place that swaps login and home: a sign-in, a registration, a sign-out or a
    // refused session all end here, and the new page replaces every page there was.
    const bool signedIn = _auth.user().has_value();
    const bool showsHome = qobject_cast<HomeScreen*>(_rootPage.data()) != nullptr;
    if (_rootPage && showsHome == signedIn)
        return;
    QWidget* page = nullptr;
    if (signedIn) {
        auto* home = new HomeScreen(_scope);
        // A chat the user opens needs its notification no more.
        connect(home, &HomeScreen::conversationOpened, &_desktop->notifier(),
                &DesktopNotifier::withdraw);
        page = home;
    } else {
        page = new LoginScreen(_scope);
    }
    _rootPage = page;
    _nav->replaceAll(page);
}

HomeScreen* VeskApp::_home() const {
    return _nav->depth() > 0 ? qobject_cast<HomeScreen*>(_nav->pageAt(0)) : nullptr;
}

void VeskApp::setUnreadTotal(int total) {
    _desktop->setUnreadTotal(total);
}

void VeskApp::alert(const IncomingMessage& message) {
    const auto& me = _auth.user();
    HomeScreen* home = _home();
    AlertPolicy::Situation situation;
    situation.myId = me ? me->id : QString();
    situation.windowActive = isActiveWindow() && !isMinimized();
    situation.shownChatId = home ? home->shownChatId() : std::nullopt;
    if (!AlertPolicy::alerts(message, situation))
        return;
    const UserModel* sender = home ? home->users().find(message.senderId) : nullptr;
    _desktop->notifier().notify(message.chatId,
                                sender ? sender->displayName() : QStringLiteral("Пользователь"),
                                message.text);
}

void VeskApp::_raise() {
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void VeskApp::_openFromDesktop(const QString& chatId) {
    _raise();
    if (HomeScreen* home = _home())
        home->openChatById(chatId);
}

void VeskApp::_applyTheme(bool animated) {
    QPointer<QWidget> previous = _fade ? qobject_cast<QWidget*>(_fade->parent()) : nullptr;
    if (animated && isVisible()) {
        // Cross-fade: the old look, frozen in a picture, fades out over the new one.
        auto* overlay = new QLabel(this);
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
        overlay->setPixmap(grab());
        overlay->setGeometry(rect());
        auto* effect = new QGraphicsOpacityEffect(overlay);
        overlay->setGraphicsEffect(effect);
        overlay->show();
        overlay->raise();
        auto* fade = new QPropertyAnimation(effect, "opacity", overlay);
        fade->setDuration(kThemeAnimationMs);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        connect(fade, &QPropertyAnimation::finished, overlay, &QObject::deleteLater);
        _fade = fade;
        fade->start();
    }
    delete previous.data();
    applyToolkitTheme(ToolkitTheme::forMode(_theme.isDark()));
}
