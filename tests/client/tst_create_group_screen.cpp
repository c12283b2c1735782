/*
 * Drives the create-server screen with simulated clicks against a scripted HTTP service, then
 * checks the posted body, the notice shown and whether the screen closed. Every test builds its
 * own Fixture, which signs in, shows the app window and pushes the screen, keeping the task that
 * later yields the screen's result. The user list arrives asynchronously, so a test waits for
 * loading() to turn false before it ticks rows. Replies to the create request are scripted by the
 * tests that expect it to be sent, ahead of the press that sends it.
 */
#include "app/app_setup.h"
#include "app/navigator.h"
#include "app/vesk_app.h"
#include "screens/create_group_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "support/client_fixture.h"
#include "support/fake_service.h"
#include "support/memory_token_store.h"
#include "support/ui_find.h"
#include "theme/app_theme.h"
#include "utils/toast.h"
#include "widgets/spinner.h"
#include "widgets/user_list_model.h"
#include "widgets/user_list_view.h"

#include <QLineEdit>
#include <QTest>

namespace {

const QByteArray kMe = R"({"id":"me","name":"misha"})";
// The signed-in user sits between two others, so a correct filter gives rows B=0, C=1, D=2.
// Clara's username differs from her name, which lets a test tell which of the two is displayed.
const QByteArray kUsers =
    R"({"users":[{"id":"B","name":"boris","status":"занят"},{"id":"me","name":"misha"},)"
    R"({"id":"C","name":"clara","username":"Клара"},{"id":"D","name":"dina"}]})";

// A signed-in client with the create-server screen pushed over the home screen.
struct Fixture : ServiceFixture {
    // Declared ahead of root so that it is destroyed after it: root is built on this object and
    // refers to it.
    AuthService auth{api};
    std::unique_ptr<VeskApp> root;
    CreateGroupScreen* screen = nullptr;
    std::optional<QCoro::Task<QVariant>> result;

    // A delay above zero holds back the user list, so a test can look at the screen while it is
    // still loading.
    explicit Fixture(int usersDelayMs = 0) {
        fake.onJson("GET", "/api/users/me", 200, "{\"user\":" + kMe + "}");
        fake.onJson("GET", "/api/users", 200, kUsers, usersDelayMs);
        QCoro::waitFor(auth.init());
        root = std::make_unique<VeskApp>(auth);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        screen = new CreateGroupScreen(root->scope());
        result = root->navigator().pushForResult(screen);
    }

    UserListView* list() const { return screen->candidatesView(); }
    // Toggles one candidate the way a user would, by clicking the centre of the row's primary
    // action. The id must already be in the model, so loading has to be over; an unknown id gives
    // a negative row and fails the check.
    void tick(const QString& id) const {
        const int row = list()->userModel()->rowOf(id);
        QVERIFY(row >= 0);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->actionRect(row, UserListView::Action::Primary).center());
    }
    void create() const {
        QAbstractButton* button = ui::button(screen, QStringLiteral("Создать"));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QList<FakeService::Request> posts() const { return fake.requestsTo("POST", "/api/groups"); }
    // Compares the pointer without following it, so it can still be asked once the screen has been
    // popped.
    bool closed() const { return root->navigator().top() != screen; }
};

} // namespace

class TestCreateGroupScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setupApplication(); }
    void candidatesAreEveryoneButMeInOrder();
    void membersAreMeThenTicksInTickOrder();
    void validationNotice_data();
    void validationNotice();
    void failedCreateStaysSilentAndOpen();
    void backLeavesWithoutResult();
};

void TestCreateGroupScreen::candidatesAreEveryoneButMeInOrder() {
    Fixture f(300);
    QVERIFY(f.screen->loading());
    QVERIFY(f.screen->findChild<Spinner*>()->isVisibleTo(f.screen));
    QCOMPARE(f.screen->nameField()->accessibleName(), QStringLiteral("Название сервера"));
    // Pressing before the list is in can only reach the notice.
    f.create();
    QVERIFY(Toast::current(f.root.get()));
    QTRY_VERIFY(!f.screen->loading());
    QVERIFY(f.list()->isVisibleTo(f.screen));
    QStringList ids;
    for (const UserModel& u : f.list()->userModel()->users())
        ids << u.id;
    QCOMPARE(ids, (QStringList{"B", "C", "D"}));
    // Row 1 is C, because the signed-in user's entry has been dropped. Her username is expected
    // here, not "clara".
    QCOMPARE(f.list()->userModel()->index(1).data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("Клара"));
}

void TestCreateGroupScreen::membersAreMeThenTicksInTickOrder() {
    Fixture f;
    QTRY_VERIFY(!f.screen->loading());
    f.fake.onJson("POST", "/api/groups", 200, R"({"group":{"id":"g42","name":"Мой сервер"}})");
    // The selection runs [B], [B, C], [C], [C, B]: unticking removes an id from its place and
    // ticking it again appends it at the end.
    f.tick("B");
    f.tick("C");
    f.tick("B");
    f.tick("B");
    QCOMPARE(f.screen->selectedIds(), (QStringList{"C", "B"}));
    // Ticking changes the selection order but not the rows: B is still row 0, and row 2 is D,
    // which was not touched.
    const QModelIndex b = f.list()->userModel()->index(0);
    QCOMPARE(b.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(f.list()->userModel()->index(2).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // Outer whitespace, the tab included, must be trimmed before sending, while the double space
    // inside the name has to survive.
    f.screen->nameField()->setText(QStringLiteral("  Мой  сервер \t"));
    f.create();
    QTRY_COMPARE(f.posts().size(), 1);
    // Both sides are parsed and dumped again, so formatting cannot make them differ. Array order
    // does count: "me" comes first, then C and B in tick order.
    QCOMPARE(QString::fromStdString(Json::parse(f.posts()[0].body.toStdString()).dump()),
             QString::fromStdString(
                 Json::parse(R"({"name":"Мой  сервер","members":["me","C","B"]})").dump()));
    QTRY_VERIFY(f.closed());
    // The screen's result is the id taken from the server's reply.
    QCOMPARE(QCoro::waitFor(*f.result).toString(), QStringLiteral("g42"));
    Toast* toast = Toast::current(f.root.get());
    QVERIFY(toast);
    QCOMPARE(toast->message(), QStringLiteral("Сервер создан!"));
    QCOMPARE(toast->background().rgb(), Palette::dark().successGreen.rgb());
}

void TestCreateGroupScreen::validationNotice_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("ticks");
    // Three spaces must count as no name even though a member is ticked.
    QTest::newRow("blank name") << "   " << QStringList{"B"};
    QTest::newRow("no members") << "Клуб" << QStringList{};
    QTest::newRow("neither") << "" << QStringList{};
}

void TestCreateGroupScreen::validationNotice() {
    QFETCH(QString, name);
    QFETCH(QStringList, ticks);
    Fixture f;
    QTRY_VERIFY(!f.screen->loading());
    for (const QString& id : ticks)
        f.tick(id);
    f.screen->nameField()->setText(name);
    f.create();
    Toast* toast = Toast::current(f.root.get());
    QVERIFY(toast);
    QCOMPARE(toast->message(), QStringLiteral("Укажите название и выберите участников"));
    QCOMPARE(toast->background().rgb(), Palette::dark().errorRed.rgb());
    // Gives a wrongly sent request time to reach the service; checking at once would pass even if
    // one were on its way.
    QTest::qWait(100);
    QVERIFY(f.posts().isEmpty());
    QVERIFY(!f.closed());
    // A refused press must leave the input as typed, so the blank name is still three spaces here,
    // not trimmed.
    QCOMPARE(f.screen->nameField()->text(), name);
    QCOMPARE(f.screen->selectedIds(), ticks);
}

void TestCreateGroupScreen::failedCreateStaysSilentAndOpen() {
    Fixture f;
    QTRY_VERIFY(!f.screen->loading());
    // Replies are handed out in order: the first press gets the 400, the second a 200 that lacks
    // the group.
    f.fake.onSequence("POST", "/api/groups",
                      {FakeService::Reply{400, {}, R"({"error":"Нельзя"})", 0},
                       FakeService::Reply{200, {}, R"({"ok":true})", 0}});
    f.tick("D");
    f.screen->nameField()->setText(QStringLiteral("Клуб"));
    f.create();
    QTRY_COMPARE(f.posts().size(), 1);
    // The post is counted when the request arrives, so the screen needs a little longer to handle
    // the reply before its silence means anything.
    QTest::qWait(150);
    QVERIFY(!f.closed());
    QVERIFY(!Toast::current(f.root.get()));
    // An answer without a "group" object fails just as silently; another press may try again.
    f.create();
    QTRY_COMPARE(f.posts().size(), 2);
    QTest::qWait(150);
    QVERIFY(!f.closed());
    QVERIFY(!Toast::current(f.root.get()));
    QCOMPARE(f.screen->selectedIds(), QStringList{"D"});
}

void TestCreateGroupScreen::backLeavesWithoutResult() {
    Fixture f;
    QTRY_VERIFY(!f.screen->loading());
    // The 300 ms delay keeps the create request pending while Back is pressed.
    f.fake.onJson("POST", "/api/groups", 200, R"({"group":{"id":"g1"}})", 300);
    f.tick("B");
    f.screen->nameField()->setText(QStringLiteral("Клуб"));
    f.create();
    QTRY_COMPARE(f.posts().size(), 1);
    QAbstractButton* back = ui::button(f.screen, QStringLiteral("Назад"));
    QVERIFY(back);
    QTest::mouseClick(back, Qt::LeftButton);
    QVERIFY(f.closed());
    // An invalid QVariant is how leaving without a created server reaches the caller.
    QVERIFY(!QCoro::waitFor(*f.result).isValid());
    // The create request still completes, without a notice.
    QTest::qWait(450);
    QVERIFY(!Toast::current(f.root.get()));
}

QTEST_MAIN(TestCreateGroupScreen)
#include "tst_create_group_screen.moc"
