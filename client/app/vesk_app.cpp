#include "app/vesk_app.h"

#include "app/live_session.h"
#include "app/navigator.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "services/auth_service.h"
#include "services/avatar_loader.h"
#include "services/database_service.h"
#include "services/sound_choices.h"
#include "services/update_state.h"
#include "theme/toolkit_theme.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>

VeskApp::VeskApp(AuthService& auth, UpdateState* updates, QWidget* parent)
    : QMainWindow(parent), _auth(auth), _db(std::make_unique<DatabaseService>(auth.api())),
      _sound(std::make_unique<SoundChoices>()), _avatars(std::make_unique<AvatarLoader>()),
      _live(std::make_unique<LiveSession>(auth, *_db, UserStream::Options{})),
      _ownUpdates(updates ? nullptr : std::make_unique<UpdateState>()), _nav(new Navigator(this)),
      _scope{_auth,     _theme,       *_db,       *_nav, updates ? *updates : *_ownUpdates,
             *_avatars, _sound.get(), _live.get()} {
    setWindowTitle(QStringLiteral("vesk-chat"));
    setCentralWidget(_nav);
    resize(1100, 720);
    setMinimumSize(360, 480);
    _applyTheme(false);
    // Connected before any screen exists, so the old look is captured before screens restyle.
    connect(&_theme, &AppTheme::changed, this, [this] { _applyTheme(true); });
    connect(&_auth, &AuthService::changed, this, &VeskApp::_chooseFirstScreen);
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
    QWidget* page = signedIn ? static_cast<QWidget*>(new HomeScreen(_scope))
                             : static_cast<QWidget*>(new LoginScreen(_scope));
    _rootPage = page;
    _nav->replaceAll(page);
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
