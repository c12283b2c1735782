#include "app/app_tray.h"

#include "app/tray_picture.h"

#include <QMenu>
#include <QSystemTrayIcon>

AppTray::AppTray(QObject* parent)
    : QObject(parent), _menu(std::make_unique<QMenu>()), _icon(new QSystemTrayIcon(this)) {
    _menu->addAction(QStringLiteral("Открыть"), this, &AppTray::openRequested);
    _menu->addAction(QStringLiteral("Выйти"), this, &AppTray::quitRequested);
    _icon->setContextMenu(_menu.get());
    connect(_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
            Q_EMIT openRequested();
    });
    _paint();
    // Shown whenever the desktop has a tray, also one that appears later.
    _icon->show();
}

AppTray::~AppTray() {
    // The icon lets go of its menu before the menu goes.
    delete _icon;
}

void AppTray::setCount(int count) {
    count = qMax(0, count);
    if (count == _count)
        return;
    _count = count;
    _paint();
}

void AppTray::_paint() {
    _icon->setIcon(tray_picture::icon(_count));
    _icon->setToolTip(_count > 0 ? QStringLiteral("vesk-chat: %1 непрочитанных").arg(_count)
                                 : QStringLiteral("vesk-chat"));
}
