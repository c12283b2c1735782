#pragma once

#include "app/app_scope.h"
#include "theme/app_theme.h"

#include <QMainWindow>
#include <QPointer>
#include <QPropertyAnimation>
#include <memory>

class AvatarLoader;
class DatabaseService;
class LiveSession;
class SoundChoices;
class UpdateState;

// The root: the one window. Owns the theme, the directory service, the live session (the
// user stream and unread counts) and the navigation stack, offers them with the AuthService and the
// update state to every screen, and picks the first screen by whether a user is signed in.
class VeskApp : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kThemeAnimationMs = 200;

    // `updates`: the process's self-updater state; without one, the root keeps its own
    // with nothing on offer.
    explicit VeskApp(AuthService& auth, UpdateState* updates = nullptr, QWidget* parent = nullptr);
    ~VeskApp() override;

    AppScope& scope() { return _scope; }
    AppTheme& theme() { return _theme; }
    Navigator& navigator() const { return *_nav; }
    // The process's user stream and unread counts.
    LiveSession& live() const { return *_live; }

    // The cross-fade of the last theme switch while it runs, otherwise null.
    QPropertyAnimation* themeAnimation() const { return _fade; }

private:
    void _chooseFirstScreen();
    void _applyTheme(bool animated);

    AuthService& _auth;
    AppTheme _theme;
    std::unique_ptr<DatabaseService> _db;
    std::unique_ptr<SoundChoices> _sound;
    std::unique_ptr<AvatarLoader> _avatars;
    std::unique_ptr<LiveSession> _live;
    std::unique_ptr<UpdateState> _ownUpdates;
    Navigator* _nav;
    AppScope _scope;
    QPointer<QWidget> _rootPage;
    QPointer<QPropertyAnimation> _fade;
};
