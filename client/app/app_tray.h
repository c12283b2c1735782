#pragma once

#include <QObject>
#include <memory>

class QMenu;
class QSystemTrayIcon;

// The app's icon in the desktop's tray: the mark with the unread total on it, a click
// that brings the window up, and a menu to open or quit.
class AppTray : public QObject {
    Q_OBJECT
public:
    explicit AppTray(QObject* parent = nullptr);
    ~AppTray() override;

    void setCount(int count);
    int count() const { return _count; }
    QSystemTrayIcon& icon() const { return *_icon; }
    QMenu& menu() const { return *_menu; }

Q_SIGNALS:
    void openRequested();
    void quitRequested();

private:
    void _paint();

    std::unique_ptr<QMenu> _menu;
    QSystemTrayIcon* _icon;
    int _count = 0;
};
