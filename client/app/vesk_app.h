#pragma once

#include "app/app_scope.h"
#include "services/incoming_message.h"
#include "theme/app_theme.h"

#include <QDBusConnection>
#include <QMainWindow>
#include <QPointer>
#include <QPropertyAnimation>
#include <memory>

class AvatarLoader;
class DatabaseService;
class DesktopPresence;
class DraftStore;
class HomeScreen;
class LiveSession;
class SoundChoices;
class UpdateState;

// The root: the one window. Owns the theme, the directory service, the live session (the
// user stream and unread counts) and the navigation stack, offers them with the AuthService
// and the update state to every screen, and picks the first screen by whether a user is
// signed in. Its presence on the desktop (tray, taskbar count, notifications) speaks over
// the session bus, or over `desktopBus` where one is given.
class VeskApp : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kThemeAnimationMs = 200;

    // `updates`: the process's self-updater state; without one, the root keeps its own
    // with nothing on offer.
    explicit VeskApp(AuthService& auth, UpdateState* updates = nullptr, QWidget* parent = nullptr);
    VeskApp(AuthService& auth, UpdateState* updates, QDBusConnection desktopBus,
            QWidget* parent = nullptr);
    ~VeskApp() override;

    AppScope& scope() { return _scope; }
    AppTheme& theme() { return _theme; }
    Navigator& navigator() const { return *_nav; }
    DesktopPresence& desktop() const { return *_desktop; }

    // The unread total of every chat, for the tray and the taskbar.
    void setUnreadTotal(int total);
    // A message has arrived in one of the user's chats: a notification, unless it is the
    // user's own or the user is reading that chat.
    void alert(const IncomingMessage& message);
    // The process's user stream and unread counts.
    LiveSession& live() const { return *_live; }

    // The cross-fade of the last theme switch while it runs, otherwise null.
    QPropertyAnimation* themeAnimation() const { return _fade; }

private:
    void _chooseFirstScreen();
    void _applyTheme(bool animated);
    HomeScreen* _home() const;
    // Brings the window up in front, also from minimised.
    void _raise();
    void _openFromDesktop(const QString& chatId);

    AuthService& _auth;
    AppTheme _theme;
    std::unique_ptr<DatabaseService> _db;
    std::unique_ptr<SoundChoices> _sound;
    std::unique_ptr<AvatarLoader> _avatars;
    std::unique_ptr<LiveSession> _live;
    std::unique_ptr<UpdateState> _ownUpdates;
    std::unique_ptr<DraftStore> _drafts;
    std::unique_ptr<DesktopPresence> _desktop;
    Navigator* _nav;
    AppScope _scope;
    QPointer<QWidget> _rootPage;
    QPointer<QPropertyAnimation> _fade;
};
