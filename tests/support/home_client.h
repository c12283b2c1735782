#pragma once

#include "app/navigator.h"
#include "app/vesk_app.h"
#include "screens/create_group_screen.h"
#include "screens/home/home_rail.h"
#include "screens/home_screen.h"
#include "services/auth_service.h"
#include "support/client_fixture.h"
#include "support/ui_find.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>

// One newly signed-up user's whole client against a running server, showing the home
// screen: what the end-to-end tests drive as that user.
struct HomeClient : ServiceLink {
    AuthService auth{api};
    std::unique_ptr<VeskApp> root;
    int waitMs;

    HomeClient(const QString& origin, const QString& login, const QString& nickname,
               int waitMs = 10000, std::optional<QSize> size = std::nullopt)
        : ServiceLink(origin), waitMs(waitMs) {
        QCoro::waitFor(auth.init());
        QCoro::waitFor(auth.registerUser(login + "@example.com", login, "long password", nickname));
        root = std::make_unique<VeskApp>(auth);
        if (size)
            root->resize(*size);
        root->show();
    }

    HomeScreen* home() const { return qobject_cast<HomeScreen*>(root->navigator().pageAt(0)); }
    QWidget* top() const { return root->navigator().top(); }
    bool loaded() const {
        return QTest::qWaitFor([this] { return home() && !home()->loading(); }, waitMs);
    }
    void click(QAbstractButton* button) const {
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Opening the create-server screen and leaving it reloads the home screen's lists.
    void reload() const {
        QSignalSpy loads(home(), &HomeScreen::loaded);
        click(ui::button(home()->rail(), QStringLiteral("Создать сервер")));
        QVERIFY(qobject_cast<CreateGroupScreen*>(top()));
        click(ui::button(top(), QStringLiteral("Назад")));
        QTRY_COMPARE_WITH_TIMEOUT(loads.size(), 1, waitMs);
    }
};
