#include "app/app_setup.h"
#include "app/navigator.h"
#include "app/vesk_app.h"
#include "screens/create_group_screen.h"
#include "screens/home/home_rail.h"
#include "screens/home/main_panel.h"
#include "screens/home/rail_button.h"
#include "screens/home_screen.h"
#include "screens/profile_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "support/client_fixture.h"
#include "support/home_client.h"
#include "support/memory_token_store.h"
#include "support/server_process.h"
#include "support/test_pictures.h"
#include "support/ui_find.h"
#include "widgets/app_avatar.h"
#include "widgets/crop_dialog.h"
#include "widgets/user_list_model.h"
#include "widgets/user_list_view.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

constexpr int kWait = 20000;

// A user of the profile flow, in a 1000×700 window.
struct Client : HomeClient {
    Client(const QString& origin, const QString& login, const QString& nickname)
        : HomeClient(origin, login, nickname, kWait, QSize(1000, 700)) {}
};

} // namespace

class TestProfileE2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void newAvatarReachesTheOtherUser();

private:
    std::unique_ptr<ServerProcess> _server;
};

void TestProfileE2e::initTestCase() {
    setupApplication();
    _server = std::make_unique<ServerProcess>();
    QVERIFY2(_server->start(), _server->log().constData());
}

void TestProfileE2e::newAvatarReachesTheOtherUser() {
    Client b(_server->origin(), QStringLiteral("bella"), QStringLiteral("Белла"));
    Client a(_server->origin(), QStringLiteral("anton"), QStringLiteral("Антон"));
    QVERIFY(a.loaded());
    QVERIFY(b.loaded());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("портрет.jpg"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            pictures::encoded(pictures::quadrants(1600, 1200, QImage::Format_RGB32, 0.3), "jpg"));
    }

    const QString workingDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
    auto restore = qScopeGuard([&] { QDir::setCurrent(workingDir); });

    // A opens the profile from the rail and taps the avatar: the open-file dialog.
    a.click(a.home()->rail()->ownAvatar());
    auto* profile = qobject_cast<ProfileScreen*>(a.top());
    QVERIFY(profile);
    a.click(ui::button(profile, QStringLiteral("Изменить аватар")));
    QFileDialog* picker = nullptr;
    QTRY_VERIFY((picker = profile->findChild<QFileDialog*>()) && picker->isVisible());
    auto* fileName = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(fileName);
    // The dialog opens in the working folder, where the picture lies; the user types its
    // name and opens it.
    QTRY_COMPARE(QFileInfo(picker->directory().path()), QFileInfo(dir.path()));
    ui::typeText(fileName, QStringLiteral("портрет.jpg"));
    auto* buttons = picker->findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    QVERIFY(open && open->isEnabled());
    QTest::mouseClick(open, Qt::LeftButton);

    // The crop dialog over the profile; A saves the untouched frame.
    CropDialog* crop = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((crop = profile->findChild<CropDialog*>()) && crop->isVisible(),
                             kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!crop->decoding(), kWait);
    a.click(ui::button(crop, QStringLiteral("Сохранить")));
    QTRY_VERIFY_WITH_TIMEOUT(!profile->uploading(), kWait);
    const QString url = a.auth.user()->avatarUrl.value_or(QString());
    // The picture is stored once by the service and handed out by its address.
    QVERIFY2(url.startsWith(_server->origin() + QStringLiteral("/api/avatars/") +
                            a.auth.user()->id + QStringLiteral("?v=")),
             qPrintable(url));
    QCOMPARE(profile->avatar()->url(), url);
    a.click(ui::button(profile, QStringLiteral("Назад")));
    QCOMPARE(a.home()->rail()->ownAvatar()->avatarUrl(), url);

    // B reloads and finds A among the people, with the new picture drawn.
    b.reload();
    if (b.home()->mainPanel()->view() != MainPanel::View::People)
        b.click(b.home()->mainPanel()->toggle());
    UserListView* people = b.home()->mainPanel()->peopleView();
    QTRY_VERIFY(people->isVisible());
    const int row = people->userModel()->rowOf(a.auth.user()->id);
    QVERIFY(row >= 0);
    const QModelIndex index = people->userModel()->index(row);
    QCOMPARE(index.data(UserListModel::AvatarUrlRole).toString(), url);
    people->scrollTo(index);
    // The avatar sits at the row's start; its middle shows the middle of the picture.
    const QRect rowRect = people->visualRect(index);
    // Fetched from that address in the background, then drawn.
    const auto middleShown = [&] {
        for (int x = rowRect.left(); x < rowRect.left() + 80; ++x) {
            if (pictures::near(ui::pixel(people->viewport(), {x, rowRect.center().y() + 1}),
                               pictures::kMiddle))
                return true;
        }
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(middleShown(), "the picture's middle colour is not in A's row",
                              kWait);
}

QTEST_MAIN(TestProfileE2e)
#include "tst_profile_e2e.moc"
