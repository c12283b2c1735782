/*
 * Plays one friendship from both ends: two clients in the same process talk to one real server
 * process and are driven through their widgets with clicks and typed text. A sends a request, B
 * accepts it from a banner, A creates a server with B in it, and both open their private chat. The
 * steps build on one another, so a later check relies on the state the earlier ones left behind.
 * Since loads and server events arrive asynchronously, the test counts `loaded` signals with spies
 * and polls with timeouts before it reads lists.
 */
#include "app/app_setup.h"
#include "app/navigator.h"
#include "app/vesk_app.h"
#include "screens/create_group_screen.h"
#include "screens/home/add_friend_dialog.h"
#include "screens/home/home_rail.h"
#include "screens/home/main_panel.h"
#include "screens/home/rail_button.h"
#include "screens/home/request_banner.h"
#include "screens/home_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "support/client_fixture.h"
#include "support/home_client.h"
#include "support/memory_token_store.h"
#include "support/server_process.h"
#include "support/ui_find.h"
#include "widgets/user_list_model.h"
#include "widgets/user_list_view.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {

// Milliseconds, as an upper limit: the QTRY macros poll and go on as soon as their condition
// holds.
constexpr int kWait = 10000;

// A user of the contacts flow: the home client and what it shows of friends and servers.
struct Client : HomeClient {
    Client(const QString& origin, const QString& login, const QString& nickname)
        : HomeClient(origin, login, nickname, kWait) {}

    // Needs a signed-in user, as the result of `user()` is dereferenced unchecked.
    QString id() const { return auth.user()->id; }
    QStringList friendIds() const {
        QStringList ids;
        for (const UserModel& u : home()->friends())
            ids << u.id;
        return ids;
    }
    // Read from the rail's own model rather than from `friends()`, so comparing both shows that
    // the loaded list also reached the rail.
    QStringList railFriends() const {
        QStringList names;
        for (const UserModel& u : home()->rail()->friendsModel()->users())
            names << u.displayName();
        return names;
    }
    // Full names come from the accessible name; the button's label is a short form, "Д" for
    // "друзья".
    QStringList railServers() const {
        QStringList names;
        for (RailButton* b : home()->rail()->groupButtons())
            names << b->accessibleName();
        return names;
    }
};

} // namespace

class TestContactsE2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void requestAcceptAndSharedServer();

private:
    // Outlives the clients, which are locals of the test function.
    std::unique_ptr<ServerProcess> _server;
};

void TestContactsE2e::initTestCase() {
    setupApplication();
    _server = std::make_unique<ServerProcess>();
    // A failure here makes Qt Test skip the test functions, and the server's log becomes the
    // failure message.
    QVERIFY2(_server->start(), _server->log().constData());
}

void TestContactsE2e::requestAcceptAndSharedServer() {
    Client b(_server->origin(), QStringLiteral("bella"), QStringLiteral("Белла"));
    Client a(_server->origin(), QStringLiteral("anton"), QStringLiteral("Антон"));
    QVERIFY(a.loaded());
    QVERIFY(b.loaded());
    QVERIFY(a.friendIds().isEmpty());

    // A finds B in the add-friend dialog and taps her.
    QSignalSpy aLoads(a.home(), &HomeScreen::loaded);
    // The spy is connected before this click, so the load that follows the sent request can't be
    // missed.
    a.click(ui::button(a.home()->rail(), QStringLiteral("Добавить в друзья")));
    AddFriendDialog* dialog = nullptr;
    // The assignment is part of the polled condition: `dialog` is looked up again on each try and
    // holds a visible dialog once the macro passes.
    QTRY_VERIFY((dialog = a.root->findChild<AddFriendDialog*>()) && dialog->isVisible());
    ui::typeText(dialog->searchField(), QStringLiteral("Бел"));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->results(), AddFriendDialog::Results::List, kWait);
    UserListModel* found = dialog->resultsView()->userModel();
    QCOMPARE(found->rowCount(), 1);
    QCOMPARE(found->user(0).id, b.id());
    // Item views take mouse events on their viewport, and a row's action is a rectangle in it
    // rather than a child widget, so the click is aimed at that rectangle's centre.
    QTest::mouseClick(dialog->resultsView()->viewport(), Qt::LeftButton, {},
                      dialog->resultsView()->actionRect(0, UserListView::Action::Primary).center());
    QTRY_COMPARE_WITH_TIMEOUT(aLoads.size(), 1, kWait); // sent, then reloaded
    QCOMPARE(a.home()->requests().size(), 1);
    // `isVisibleTo` asks whether the banner would show if the root were shown, so the answer
    // doesn't depend on the state of the window itself.
    QVERIFY(!a.home()->mainPanel()->banner()->isVisibleTo(a.root.get())); // outgoing only

    // B's banner shows it without a click: the service pushed it. B accepts.
    RequestBanner* banner = b.home()->mainPanel()->banner();
    QTRY_VERIFY_WITH_TIMEOUT(banner->isVisibleTo(b.root.get()), kWait);
    QCOMPARE(banner->heading(), QStringLiteral("Заявки в друзья (1)"));
    QCOMPARE(banner->row(0)->findChild<QLabel*>()->text(), QStringLiteral("Антон"));
    QSignalSpy bLoads(b.home(), &HomeScreen::loaded);
    // This spy starts after the banner appeared, so the two loads awaited below are counted from
    // the acceptance on.
    b.click(ui::button(banner->row(0), QStringLiteral("Да")));
    // The answer's own load, and the one for the service's word of it.
    QTRY_COMPARE_WITH_TIMEOUT(bLoads.size(), 2, kWait);
    QCOMPARE(b.friendIds(), QStringList{a.id()});
    QVERIFY(!banner->isVisibleTo(b.root.get()));
    QCOMPARE(b.railFriends(), QStringList{"Антон"});

    // A creates a server with B; closing the screen reloads A's lists.
    QSignalSpy aLoads2(a.home(), &HomeScreen::loaded);
    a.click(ui::button(a.home()->rail(), QStringLiteral("Создать сервер")));
    // Read without waiting, so the screen must be on top by the time the click returns. The cast
    // gives null for another type of screen, and the next line stops the test then.
    auto* create = qobject_cast<CreateGroupScreen*>(a.root->navigator().top());
    QVERIFY(create);
    // The candidates are looked up once loading ends; before that the row of B might not exist
    // yet.
    QTRY_VERIFY_WITH_TIMEOUT(!create->loading(), kWait);
    UserListView* candidates = create->candidatesView();
    const int row = candidates->userModel()->rowOf(b.id());
    // A negative row means B isn't listed. Together with the count of 1 below, this leaves row 0
    // as the one clicked.
    QVERIFY(row >= 0);
    QCOMPARE(candidates->userModel()->rowCount(), 1); // never A herself
    QTest::mouseClick(candidates->viewport(), Qt::LeftButton, {},
                      candidates->actionRect(row, UserListView::Action::Primary).center());
    // The spaces around the name are deliberate: the rail must later show "друзья" without them.
    create->nameField()->setText(QStringLiteral("  друзья  "));
    a.click(ui::button(create, QStringLiteral("Создать")));
    // Back on the home screen; `create` and its views aren't used from here on.
    QTRY_COMPARE_WITH_TIMEOUT(a.root->navigator().top(), a.home(), kWait);
    // The closed screen's load, and the one for the service's word of the new server.
    QTRY_COMPARE_WITH_TIMEOUT(aLoads2.size(), 2, kWait);
    QCOMPARE(a.friendIds(), QStringList{b.id()});
    QCOMPARE(a.railFriends(), QStringList{"Белла"});
    QCOMPARE(a.railServers(), QStringList{"друзья"});
    // The label is the first letter of "друзья" in upper case.
    QCOMPARE(a.home()->rail()->groupButtons()[0]->label(), QStringLiteral("Д"));

    // B sees the server too after a reload, and both open the same private chat.
    b.reload();
    QCOMPARE(b.railServers(), QStringList{"друзья"});
    a.home()->rail()->friendsView()->setFocus();
    // Index 0 is the right friend because A's rail was just found to hold Белла alone.
    // `visualRect` is in viewport coordinates, which is where the click is sent.
    QTest::mouseClick(a.home()->rail()->friendsView()->viewport(), Qt::LeftButton, {},
                      a.home()
                          ->rail()
                          ->friendsView()
                          ->visualRect(a.home()->rail()->friendsModel()->index(0))
                          .center());
    QTest::mouseClick(b.home()->rail()->friendsView()->viewport(), Qt::LeftButton, {},
                      b.home()
                          ->rail()
                          ->friendsView()
                          ->visualRect(b.home()->rail()->friendsModel()->index(0))
                          .center());
    // Checked first because two clients with no open chat would also compare equal below.
    QVERIFY(a.home()->openChatId());
    QCOMPARE(a.home()->openChatId(), b.home()->openChatId());
}

// Supplies `main` with a QApplication; the moc include after it is needed because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_MAIN(TestContactsE2e)
#include "tst_contacts_e2e.moc"
