#pragma once

#include "app/app_scope.h"
#include "theme/app_theme.h"

#include <QMainWindow>
#include <QPointer>
#include <QPropertyAnimation>
#include <memory>

class DatabaseService;
class SoundChoices;

// The root: the one window. Owns the theme, the directory service and the navigation
// stack, offers them with the AuthService to every screen, and picks the first screen
// by whether a user is signed in.
class VeskApp : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kThemeAnimationMs = 200;

    explicit VeskApp(AuthService& auth, QWidget* parent = nullptr);
    ~VeskApp() override;

    AppScope& scope() { return _scope; }
    AppTheme& theme() { return _theme; }
    Navigator& navigator() const { return *_nav; }

    // The cross-fade of the last theme switch while it runs, otherwise null.
    QPropertyAnimation* themeAnimation() const { return _fade; }

private:
    void _chooseFirstScreen();
    void _applyTheme(bool animated);

    AuthService& _auth;
    AppTheme _theme;
    std::unique_ptr<DatabaseService> _db;
    std::unique_ptr<SoundChoices> _sound;
    Navigator* _nav;
    AppScope _scope;
    QPointer<QWidget> _rootPage;
    QPointer<QPropertyAnimation> _fade;
};
