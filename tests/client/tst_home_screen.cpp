/*
 * Drives the client's home screen with simulated clicks, keys and wheel turns against a fake HTTP
 * and WebSocket service. Each test that needs the client builds a Home, which registers the
 * service's answers, signs in and shows the root window; the test then waits for the first load
 * and compares the widgets with the requests the service recorded. Answers registered later
 * replace the earlier ones for the same path, so a test changes the service's state first and then
 * triggers a reload. Reloads are counted by reads of the friend request list, the last of the four
 * lists in a load. Live counts arrive over a user stream socket, on which the tests send numbered
 * events.
 */
#include "app/app_setup.h"
#include "app/live_session.h"
#include "app/navigator.h"
#include "app/vesk_app.h"
#include "screens/chat/message_delegate.h"
#include "screens/chat/message_input.h"
#include "screens/chat/message_list_model.h"
#include "screens/chat/message_list_view.h"
#include "screens/chat/reply_bar.h"
#include "screens/chat_screen.h"
#include "screens/create_group_screen.h"
#include "screens/home/add_friend_dialog.h"
#include "screens/home/channel_list.h"
#include "screens/home/chat_ids.h"
#include "screens/home/home_rail.h"
#include "screens/home/main_panel.h"
#include "screens/home/rail_button.h"
#include "screens/home/request_banner.h"
#include "screens/home_screen.h"
#include "screens/voice_channel_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "services/update_state.h"
#include "support/client_fixture.h"
#include "support/fake_service.h"
#include "support/history_body.h"
#include "support/memory_token_store.h"
#include "support/ui_find.h"
#include "theme/app_theme.h"
#include "utils/toast.h"
#include "widgets/app_avatar.h"
#include "widgets/bottom_sheet.h"
#include "widgets/confirm_dialog.h"
#include "widgets/spinner.h"
#include "widgets/unread_badge.h"
#include "widgets/user_list_model.h"
#include "widgets/user_list_view.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <functional>

namespace {

using Action = UserListView::Action;

// The signed-in user sorts between the friends a3 and x9.
const QByteArray kMe = R"({"id":"m5","name":"misha","username":"Миша","email":"m@x.ru"})";
// `username` is the text shown in lists, while `name` becomes the title of a private chat: this
// friend is listed as "Аня" but her chat is titled "anya".
const QByteArray kAnya = R"({"id":"a3","name":"anya","username":"Аня","status":"в отпуске"})";
// Has neither username nor status, so lists with this friend also cover the missing fields.
const QByteArray kXena = R"({"id":"x9","name":"xena"})";
// Among the users but not among the friends of a default Directory, which makes this the person to
// send requests to.
const QByteArray kBoris = R"({"id":"b7","name":"boris","username":"Борис"})";

// Serves both the directory read and the user search; the two differ by whether the request has a
// query.
const QString kUsers = QStringLiteral("/api/users");
const QString kGroups = QStringLiteral("/api/groups");
const QString kFriends = QStringLiteral("/api/friends");
const QString kRequests = QStringLiteral("/api/friends/requests");

// The items must be finished JSON objects, as they are joined without escaping. No items give an
// empty array: list("requests", {}) is {"requests":[]}.
QByteArray list(const char* key, const QList<QByteArray>& items) {
    return QByteArray("{\"") + key + "\":[" + items.join(',') + "]}";
}

// What the service knows, as four ready answers. A test changes the fields it cares about and
// hands the whole to Home or to serve(). The defaults carry neither unread counts nor a "seq", so
// the client takes the service for one that does not count.
struct Directory {
    QByteArray users = list("users", {kAnya, kMe, kXena, kBoris});
    QByteArray groups =
        list("groups", {R"({"id":"g1","name":"клуб"})", R"({"id":"g2","name":"Дом"})"});
    QByteArray friends = list("friends", {kAnya, kXena});
    QByteArray requests = list("requests", {});
};

// A signed-in client against a FakeService; the root shows the home screen.
struct Home : ServiceFixture {
    // Declared before `root`, so it is destroyed after the app that was built on it.
    AuthService auth{api};
    std::unique_ptr<VeskApp> root;

    // The answers are registered before the sign-in and before the window, because the home screen
    // starts its load without being asked. `delayMs` holds back the four lists but not the
    // sign-in's own read. `updates` may stay null for tests that have no interest in updates.
    explicit Home(const Directory& d = {}, int delayMs = 0, UpdateState* updates = nullptr) {
        fake.onJson("GET", "/api/users/me", 200, "{\"user\":" + kMe + "}");
        serve(d, delayMs);
        // Runs the event loop until the sign-in has finished; the root is built after that, with a
        // user already known, so page 0 is the home screen.
        QCoro::waitFor(auth.init());
        root = std::make_unique<VeskApp>(auth, updates);
        // A fixed size, since several tests sample pixels or reckon with what fits into the
        // window.
        root->resize(1100, 720);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }

    // May be called again in the middle of a test: the new answers count from the next load on.
    // The delay applies to each list, and the reads follow one another, so a load with 50 ms takes
    // at least 200 ms.
    void serve(const Directory& d, int delayMs = 0) {
        fake.onJson("GET", kUsers, 200, d.users, delayMs);
        fake.onJson("GET", kGroups, 200, d.groups, delayMs);
        fake.onJson("GET", kFriends, 200, d.friends, delayMs);
        fake.onJson("GET", kRequests, 200, d.requests, delayMs);
    }

    // Null when page 0 is of another type, which is why waitLoaded() tests it before asking for
    // the loading state.
    HomeScreen* home() const { return qobject_cast<HomeScreen*>(root->navigator().pageAt(0)); }
    HomeRail* rail() const { return home()->rail(); }
    MainPanel* panel() const { return home()->mainPanel(); }
    // Reports a timeout as false rather than failing itself, so callers wrap it in QVERIFY.
    bool waitLoaded() const {
        return QTest::qWaitFor([this] { return home() && !home()->loading(); }, 5000);
    }
    // Counts a load when its last read goes out, so the answer, and with it the new state of the
    // screen, may still be on its way.
    int loads() const { return int(fake.requestsTo("GET", kRequests).size()); }
    // Directory reads in the order they reached the service.
    // The texts of the user searches, in order.
    QStringList searches() const {
        // Keeps the parameter's name with its value, as in "q=ab", so a comparison checks both.
        QStringList texts;
        for (const auto& r : fake.requestsTo("GET", kUsers)) {
            if (!r.query.isEmpty())
                texts << r.query.first().first + '=' + r.query.first().second;
        }
        return texts;
    }
    // Leaves out the sign-in's read and the searches, which have a query. Another GET without a
    // query would be listed as well.
    QStringList reads() const {
        QStringList paths;
        for (const auto& r : fake.requests()) {
            if (r.method == "GET" && r.path != u"/api/users/me" && r.query.isEmpty())
                paths << r.path;
        }
        return paths;
    }
    // A name that ui::button does not find fails here instead of crashing inside mouseClick.
    void click(QAbstractButton* button) const {
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void clickRail(const QString& name) const { click(ui::button(rail(), name)); }
    void clickFriendOnRail(int row) const {
        // The friends are rows of an item view, not widgets, so the click goes to the viewport at
        // the centre of the row's rectangle.
        QListView* view = rail()->friendsView();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(row, 0)).center());
    }
    void clickRow(UserListView* view, int row, Action action) const {
        // The rectangle is empty when the row does not offer the action, for instance adding
        // someone who is a friend already; the check turns that into a failure instead of a click
        // at a wrong place.
        const QRect target = view->actionRect(row, action);
        QVERIFY(!target.isEmpty());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, target.center());
    }
    // Counts in the order of the service's list; the index must be within the servers shown.
    void clickServer(int index) const { click(rail()->groupButtons().at(index)); }
    // The open conversation's own back button, as the user leaves it.
    void closeChat() const {
        // The button sits on the screen that its own click closes. The area changes at once but
        // the screen goes a little later, so tests that need it gone wait for chatScreen() to be
        // null.
        QAbstractButton* back = ui::button(home()->chatScreen(), QStringLiteral("Назад"));
        QVERIFY(back);
        ui::clickInLoop(back);
    }
    // Finds a dialog by its type among the root's descendants. Null means that none exists, which
    // is how tests notice that one has closed and been deleted.
    template <class T> T* overlay() const { return root->findChild<T*>(); }

    // The open conversation's pieces, as the user meets them.
    ChatScreen* chat() const { return home()->chatScreen(); }
    // Needs an open conversation, as do the helpers below that go through chat().
    QString field() const { return chat()->input()->toPlainText(); }
    // The bar exists while hidden, so tests ask for its visibility and not for its presence.
    ReplyBar* replyBar() const { return chat()->findChild<ReplyBar*>(); }
    // Opens the private chat of rail row `row` and waits until its history is listed.
    bool openFriend(int row, int messages) const {
        // `messages` has to be the exact size of the history served. Returns false if it is not
        // reached within the default wait.
        clickFriendOnRail(row);
        return QTest::qWaitFor(
            [&] { return chat() && chat()->model()->messages().size() == messages; });
    }
    void typeInChat(const QString& text) const {
        // Gives the field the focus and sets the caret. The click lands in the middle, which is
        // past the end of a short text, so typing appends: "черновик" followed by "!" becomes
        // "черновик!".
        QTest::mouseClick(chat()->input()->viewport(), Qt::LeftButton);
        ui::typeText(chat()->input(), text);
    }
    // Picks `label` from the action sheet of the message showing `text`.
    void act(const QString& text, const QString& label) const {
        // Goes the user's way: finds the row by its text, opens the context menu on the bubble and
        // clicks an entry of the sheet. Of several messages with the same text, the first is
        // taken.
        MessageListView* list = chat()->listView();
        const MessageListModel* model = chat()->model();
        for (int i = 0; i < model->rowCount(); ++i) {
            // The kind is tested first, because the model also has rows that are not messages and
            // messageAt() is asked for message rows alone.
            if (model->row(i).kind != MessageListModel::RowKind::Message ||
                model->messageAt(i).text != text)
                continue;
            const QModelIndex index = model->index(i);
            // The delegate's rectangle is used because the bubble takes up a part of the row; the
            // centre of the whole row could miss it.
            const QRect bubble = list->delegate()->bubbleRect(index, list->visualRect(index));
            QContextMenuEvent menu(QContextMenuEvent::Mouse, bubble.center(),
                                   list->viewport()->mapToGlobal(bubble.center()));
            QApplication::sendEvent(list->viewport(), &menu);
            // Looked up without waiting: the sheet has to be there as soon as the event has been
            // handled.
            BottomSheet* sheet = BottomSheet::current(root.get());
            QVERIFY(sheet);
            click(ui::button(sheet, label));
            // The sheet must be gone before the helper returns, or the next call could pick its
            // button from the old one.
            QTRY_VERIFY(!BottomSheet::current(root.get()));
            return;
        }
        // Reached when no row matched, since a match returns from inside the loop.
        QFAIL(qPrintable("no message " + text));
    }
};

// The same two messages in every chat: one from a friend, one of the user's own.
const QByteArray kTwoMessages = history({wireMessage("f1", "a3", "Аня", "как дела?", 1710237600000),
                                         wireMessage("m1", "m5", "Миша", "моё", 1710237660000)});

// JSON text in one spelling, for comparing bodies.
QString canonical(const QByteArray& json) {
    // Both sides of a comparison have to pass through here; comparing the result with raw JSON
    // would fail on spacing alone.
    return QString::fromStdString(Json::parse(json.toStdString()).dump());
}

// Within antialiasing of the expected colour.
bool near(const QColor& a, const QColor& b) {
    // Each channel may be off by 24: 100 against 124 passes, 100 against 125 does not. Alpha is
    // not compared.
    return qAbs(a.red() - b.red()) <= 24 && qAbs(a.green() - b.green()) <= 24 &&
           qAbs(a.blue() - b.blue()) <= 24;
}

// A directory whose lists carry unread counts, as of the log's number 4.
Directory counted() {
    // chopped(1) takes off an object's closing brace so that the count can be added as a further
    // field. The counts are 3 for a3, 0 for x9, 2 for g1 and none for g2, which makes the total of
    // 5 that tests expect. Stream events must be numbered from 5 on to be news.
    Directory d;
    d.friends = R"({"friends":[)" + kAnya.chopped(1) + R"(,"unread_count":3},)" + kXena.chopped(1) +
                R"(,"unread_count":0}],"seq":4})";
    d.groups = R"({"groups":[{"id":"g1","name":"клуб","unread_count":2},)"
               R"({"id":"g2","name":"Дом"}],"seq":4})";
    return d;
}

// A crowded rail: friends f0000, f0001, ... and servers s0, s1, ...; with `unread`, the
// lists carry counts (each server's from it, as of the log's number 4).
Directory crowded(int friendCount, int serverCount, std::function<int(int)> unread = {}) {
    // Friend numbers are padded to four digits, as in f0007, so their ids sort in list order.
    // Server ids are not padded.
    QList<QByteArray> friends, groups;
    for (int i = 0; i < friendCount; ++i)
        friends << QStringLiteral(R"({"id":"f%1","name":"друг %1"})")
                       .arg(i, 4, 10, QChar('0'))
                       .toUtf8();
    for (int i = 0; i < serverCount; ++i) {
        QByteArray group = QStringLiteral(R"({"id":"s%1","name":"сервер %1")").arg(i).toUtf8();
        // A server with 0 unread still gets the field. With no function at all, neither counts nor
        // a "seq" are written, and the service looks like one that does not count.
        if (unread)
            group += ",\"unread_count\":" + QByteArray::number(unread(i));
        groups << group + '}';
    }
    Directory d;
    d.friends = list("friends", friends);
    d.groups = list("groups", groups);
    if (unread) {
        // Here chopped(1) takes the brace of the whole answer, so "seq" lands beside the list and
        // not inside an entry. The friends get the number but no counts of their own.
        d.friends = d.friends.chopped(1) + R"(,"seq":4})";
        d.groups = d.groups.chopped(1) + R"(,"seq":4})";
    }
    return d;
}

// `unread` is the chat's new total, not an increase. The number also makes the message id: 5 gives
// both "seq":5 and the id "n5", because %1 occurs twice. The sender is a3 in each message,
// whichever chat it goes to.
QByteArray streamMessage(qint64 seq, const char* chat, const char* type, int unread) {
    return QStringLiteral(R"({"seq":%1,"type":"new_message","chat_id":"%2","chat_type":"%3",)"
                          R"("message":{"id":"n%1","sender_id":"a3","text":"эй","created_at":5},)"
                          R"("unread":%4})")
        .arg(seq)
        .arg(QLatin1String(chat), QLatin1String(type))
        .arg(unread)
        .toUtf8();
}

int unreadOf(const UserListModel* model, const QString& id) {
    // A row that has no value for the role reads as 0, just like a chat with nothing unread.
    return model->index(model->rowOf(id)).data(UserListModel::UnreadRole).toInt();
}

// The index of the user stream among the service's sockets, or -1.
int streamSocket(const FakeService& fake) {
    // A closed stream is passed over, so a result of 0 or more also says that the connection
    // stands. The index stays valid for fake.socket() after the connection closes, which lets a
    // test watch it go down. Sockets of single chats have other paths and are not matched.
    for (int i = 0; i < fake.socketCount(); ++i) {
        if (fake.socket(i).path == u"/ws/user" && fake.socket(i).open)
            return i;
    }
    return -1;
}

// In the model's order, so comparing the result checks the order too.
QStringList rowIds(const UserListModel* model) {
    QStringList ids;
    for (const UserModel& u : model->users())
        ids << u.id;
    return ids;
}

} // namespace

// Slots run in the order declared here, and a slot ending in _data supplies the rows for the one
// named without it. The tests that need a client each build their own Home, so they do not lean on
// what an earlier one left behind.
class TestHomeScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once, before the first test, so that every Home meets the application already set up.
    void initTestCase() { setupApplication(); }
    void privateChatIdSortsByCodeUnits_data();
    void privateChatIdSortsByCodeUnits();
    void loadsFourListsInOrderOneAtATime();
    void railServers_data();
    void railServers();
    void railRingFollowsOpenPrivateChat();
    void areaStateMachine();
    void voiceEntryOpensVoiceRoomOnTop();
    void reloadKeepsSelectionAndConversation();
    void reloadsWhenTheServiceReturns();
    void bannerShowsIncomingRequestsOnly_data();
    void bannerShowsIncomingRequestsOnly();
    void answeringRequest_data();
    void answeringRequest();
    void peopleViewListsOthersWithAddIconForNonFriends();
    void emptyStates();
    void searchAppliesOnlyLatestAnswer();
    void searchClearAndRetype();
    void friendRequestReloadRules_data();
    void friendRequestReloadRules();
    void rowActionsByKeyboard();
    void removeFriendAsksFirst_data();
    void removeFriendAsksFirst();
    void updatePromptAfterLoad_data();
    void updatePromptAfterLoad();
    void createServerCloseReloads();
    void restylesOnThemeToggle();
    void draftsSurviveAChatSwitch();
    void editEndsWithTheChatButItsAnswerStays();
    void sendSpendsTheDraft_data();
    void sendSpendsTheDraft();
    void countsFromTheListsAndTheStream();
    void badgeOutOfSightShowsItsCountOnceScrolledTo();
    void openingAChatMarksItRead();
    void noCountsWithoutTheExtension();
    void pushedChangesShareOneLoad();
    void signingOutClosesTheStream();
    void railHoldsAThousandFriendsAndFiftyServers();
};

// Either person may open the chat, and both must arrive at the same id: the smaller of the two
// ids, an underscore, then the other.
void TestHomeScreen::privateChatIdSortsByCodeUnits_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("id");
    QTest::newRow("b7 opens") << "b7"
                              << "a3"
                              << "a3_b7";
    QTest::newRow("a3 opens") << "a3"
                              << "b7"
                              << "a3_b7";
    // "Z" is 0x5A and "a" is 0x61, so the capital sorts first; an order that ignores case would
    // give a1_Z1.
    QTest::newRow("capitals first") << "a1"
                                    << "Z1"
                                    << "Z1_a1";
    // U+1F600 is stored as D83D DE00, which sorts before U+FF21 by code units.
    QTest::newRow("surrogates") << QString::fromUtf16(u"\uFF21")
                                << QString::fromUtf16(u"\U0001F600")
                                << QString::fromUtf16(u"\U0001F600_\uFF21");
}

void TestHomeScreen::privateChatIdSortsByCodeUnits() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, id);
    QCOMPARE(privateChatId(a, b), id);
    // A server's voice room has the server's id with a suffix, while its text channel uses the
    // bare id.
    QCOMPARE(voiceChannelId("g1"), QStringLiteral("g1_voice"));
}

void TestHomeScreen::loadsFourListsInOrderOneAtATime() {
    Directory d;
    // One incoming request makes the last answer differ from the empty list that the screen starts
    // with.
    d.requests = list("requests", {R"({"id":"r1","to_id":"m5","from_name":"Борис"})"});
    // Answers slow enough that a loaded machine still sees one read at a time.
    Home h(d, 400);
    QVERIFY(h.home());
    // Takes effect in time, since the requests are asked for after three answers of 400 ms each.
    // The longer delay leaves 900 ms to look at a screen that has three of its lists and is still
    // loading.
    h.fake.onJson("GET", kRequests, 200, d.requests, 900);
    // Before anything is in: spinner, rail buttons and own avatar, no friends, no servers.
    QCOMPARE(h.panel()->view(), MainPanel::View::Loading);
    // Visibility is asked relative to the root, so the spinner has to be shown along with its
    // parents up to the window.
    QVERIFY(h.panel()->spinner()->isVisibleTo(h.root.get()));
    QCOMPARE(h.panel()->spinner()->color(), Palette::dark().accent);
    for (const char* name : {"Добавить в друзья", "Создать сервер", "Настройки", "Профиль"})
        QVERIFY2(ui::button(h.rail(), name), name);
    // The own avatar takes the account's `name`, not its `username`.
    QCOMPARE(h.rail()->ownAvatar()->avatarName(), QStringLiteral("misha"));
    QCOMPARE(h.rail()->friendsModel()->rowCount(), 0);
    QVERIFY(h.rail()->groupButtons().isEmpty());

    // Never two reads at once: each waits for the answer before it.
    QTRY_COMPARE(h.reads().size(), 1);
    // Well inside the 400 ms of the first answer: a second read sent alongside the first would
    // show up by now.
    QTest::qWait(100);
    QCOMPARE(h.reads(), QStringList{kUsers});
    // The second read goes out when the first answer is in. So at this moment all four users are
    // there, the signed-in one included, while the groups are still on their way.
    QTRY_COMPARE(h.reads().size(), 2);
    QCOMPARE(h.home()->users().size(), 4);
    QVERIFY(h.home()->groups().isEmpty());
    // Each field takes its answer at once, before the rest is in.
    QTRY_COMPARE(h.reads().size(), 4);
    // The fourth read has just gone out, so the first three answers have been applied. The fourth
    // still takes 900 ms, which keeps the screen loading and the panel on its spinner.
    QCOMPARE(h.home()->groups().size(), 2);
    QCOMPARE(h.home()->friends().size(), 2);
    QVERIFY(h.home()->loading());
    QVERIFY(h.home()->requests().isEmpty());
    QCOMPARE(h.panel()->view(), MainPanel::View::Loading);
    QVERIFY(h.waitLoaded());
    // The full list again at the end: a load is these four reads, with none repeated.
    QCOMPARE(h.reads(), (QStringList{kUsers, kGroups, kFriends, kRequests}));
    QCOMPARE(h.home()->friends().size(), 2);
    QCOMPARE(h.home()->requests().size(), 1);
    QCOMPARE(h.panel()->view(), MainPanel::View::Friends);
    QCOMPARE(h.panel()->title(), QStringLiteral("Друзья"));
}

// A server without a picture of its own shows the first letter of its name as a capital, and "?"
// when there is no letter to take.
void TestHomeScreen::railServers_data() {
    QTest::addColumn<QByteArray>("groups");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("none") << list("groups", {}) << QStringList();
    QTest::newRow("lower case") << list("groups", {R"({"id":"g1","name":"клуб"})"})
                                << QStringList{"К"};
    // Three ways of having no name all give "?". The number 42 is read as text and gives its first
    // character, "4".
    QTest::newRow("no name, empty, null, number")
        << list("groups", {R"({"id":"g1"})", R"({"id":"g2","name":""})",
                           R"({"id":"g3","name":null})", R"({"id":"g4","name":42})"})
        << QStringList{"?", "?", "?", "4"};
    QTest::newRow("order kept") << list("groups", {R"({"id":"z","name":"zeta"})",
                                                   R"({"id":"a","name":"alpha"})"})
                                << QStringList{"Z", "A"};
}

void TestHomeScreen::railServers() {
    QFETCH(QByteArray, groups);
    QFETCH(QStringList, labels);
    Directory d;
    d.groups = groups;
    Home h(d);
    QVERIFY(h.waitLoaded());
    QStringList shown;
    // Labels are gathered in the order of the buttons, so the final comparison also proves the
    // order of the service's list.
    for (RailButton* b : h.rail()->groupButtons()) {
        shown << b->label();
        QVERIFY(b->isVisibleTo(h.rail()));
    }
    QCOMPARE(shown, labels);
    // One line under add-friend; two more around the servers only when there are some.
    QCOMPARE(h.rail()->visibleDividers().size(), labels.isEmpty() ? 1 : 3);
    // Friends on the rail, in list order.
    QCOMPARE(rowIds(h.rail()->friendsModel()), (QStringList{"a3", "x9"}));
}

void TestHomeScreen::railRingFollowsOpenPrivateChat() {
    Home h;
    QVERIFY(h.waitLoaded());
    const UserListModel* model = h.rail()->friendsModel();
    // Collects all marked rows rather than looking for one, so a ring left behind on the previous
    // friend would be noticed.
    auto ringed = [&] {
        QStringList ids;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row).data(UserListModel::MarkedRole).toBool())
                ids << model->user(row).id;
        }
        return ids;
    };
    QVERIFY(ringed().isEmpty());
    QListView* view = h.rail()->friendsView();
    // QRect::center() rounds down for even sizes: a side of 48 starting at 0 gives 23. The ring
    // point below adds 1 to make up for that.
    const QRect first = view->visualRect(model->index(0));
    // The top of the ring: 23 above the circle's centre.
    const QPoint ringPoint(first.center().x() + 1, first.center().y() + 1 - 23);
    // Before a chat is open the spot shows the bare rail, so the accent colour found there later
    // can come from nothing but the ring.
    QVERIFY(near(ui::pixel(view->viewport(), ringPoint), Palette::dark().panel));

    // a3 sorts before m5, x9 after it: the ring follows in both cases.
    h.clickFriendOnRail(0);
    // The chat's id holds both ids in sorted order, so the friend's own is in front for a3 and
    // behind for x9. The ring has to find the friend in either place.
    QCOMPARE(h.home()->openChatId(), std::optional<QString>("a3_m5"));
    QCOMPARE(h.home()->openChatName(),
             std::optional<QString>("anya")); // the name, not the nickname
    QVERIFY(h.home()->openChatPrivate());
    QCOMPARE(ringed(), QStringList{"a3"});
    QVERIFY(near(ui::pixel(view->viewport(), ringPoint), Palette::dark().accent));
    // A QPointer becomes null when the screen is deleted, so the test can see the replacement
    // without touching a dead object.
    QPointer<ChatScreen> firstChat = h.home()->chatScreen();
    QVERIFY(firstChat);
    QCOMPARE(firstChat->chatId(), QStringLiteral("a3_m5"));

    // The same chat again keeps its screen; another one replaces it.
    h.clickFriendOnRail(0);
    QCOMPARE(h.home()->chatScreen(), firstChat.data());
    // The id and the ring change with the click, whereas the old screen may be deleted a moment
    // later, hence the waiting check on it.
    h.clickFriendOnRail(1);
    QCOMPARE(h.home()->openChatId(), std::optional<QString>("m5_x9"));
    QCOMPARE(ringed(), QStringList{"x9"});
    QTRY_VERIFY(!firstChat);
    QCOMPARE(h.home()->chatScreen()->chatId(), QStringLiteral("m5_x9"));

    // A server's text channel is no private chat: no ring.
    h.clickServer(0);
    // A server tap leaves an open conversation in front, so the chat has to be closed before the
    // channel list can be clicked.
    h.closeChat();
    h.click(h.home()->channelList()->textChannel());
    QVERIFY(ringed().isEmpty());
}

// Walks through the three areas. An open conversation is shown first, otherwise the channel list
// of a selected server, otherwise the main panel. The selected server and the open chat are
// separate values, so changing one must not disturb the other.
void TestHomeScreen::areaStateMachine() {
    using Area = HomeScreen::Area;
    Home h;
    QVERIFY(h.waitLoaded());
    HomeScreen* home = h.home();
    QCOMPARE(home->area(), Area::MainPanel);

    // Main panel → channel list; another server stays there.
    h.clickServer(0);
    QCOMPARE(home->area(), Area::ChannelList);
    QCOMPARE(home->selectedGroupId(), std::optional<QString>("g1"));
    QCOMPARE(home->channelList()->width(), ChannelList::kWidth);
    QCOMPARE(home->channelList()->serverName(), QStringLiteral("клуб"));
    // Right of the column: the empty page.
    const QPoint right = home->channelList()->mapTo(home, QPoint(ChannelList::kWidth + 40, 300));
    // Sampled 40 pixels beyond the column: with a server selected and no chat open, the rest of
    // the screen stays bare.
    QCOMPARE(ui::pixel(home, right).name(), Palette::dark().pageBackground.name());
    h.clickServer(1);
    QCOMPARE(home->area(), Area::ChannelList);
    QCOMPARE(home->channelList()->serverName(), QStringLiteral("Дом"));

    // Text channel → conversation with the server's id, "Общий", not private.
    h.click(home->channelList()->textChannel());
    QCOMPARE(home->area(), Area::Conversation);
    // The text channel's chat id is the server's id itself, without a suffix or the user's id.
    QCOMPARE(home->chatScreen()->chatId(), QStringLiteral("g2"));
    QCOMPARE(home->openChatName(), std::optional<QString>("Общий"));
    QVERIFY(!home->openChatPrivate());

    // A server tap during a conversation only changes the selection.
    h.clickServer(0);
    QCOMPARE(home->area(), Area::Conversation);
    // From here the open chat is g2 while g1 is selected. The selection shows its effect when the
    // chat closes and g1's channels appear.
    QCOMPARE(home->openChatId(), std::optional<QString>("g2"));
    QCOMPARE(home->selectedGroupId(), std::optional<QString>("g1"));
    // Closing goes back to that server's channel list.
    h.closeChat();
    QCOMPARE(home->area(), Area::ChannelList);
    QCOMPARE(home->channelList()->serverName(), QStringLiteral("клуб"));
    // The id is cleared with the click; the screen follows a little later, so the next check
    // waits.
    QVERIFY(!home->openChatId());
    QTRY_VERIFY(!home->chatScreen());

    // The close icon → main panel; a private chat from there and back.
    h.click(home->channelList()->closeButton());
    QCOMPARE(home->area(), Area::MainPanel);
    QVERIFY(!home->selectedGroupId());
    // Row 1 is x9. The user's m5 sorts before it, which gives m5_x9.
    h.clickRow(h.panel()->friendsView(), 1, Action::Primary);
    QCOMPARE(home->area(), Area::Conversation);
    QCOMPARE(home->openChatId(), std::optional<QString>("m5_x9"));
    h.closeChat();
    QCOMPARE(home->area(), Area::MainPanel);
}

void TestHomeScreen::voiceEntryOpensVoiceRoomOnTop() {
    Home h;
    QVERIFY(h.waitLoaded());
    // Leaving the voice room must not load the lists again, unlike leaving the page that creates a
    // server.
    const int loads = h.loads();
    h.clickServer(0);
    h.click(h.home()->channelList()->voiceChannel());
    // The room is a page of its own on top of the home screen, not another area inside it; that is
    // why the channel list is still there after going back.
    auto* page = qobject_cast<VoiceChannelScreen*>(h.root->navigator().top());
    QVERIFY(page);
    QCOMPARE(page->channelId(), QStringLiteral("g1_voice"));
    QVERIFY(ui::label(page, QStringLiteral("клуб")));
    h.click(ui::button(page, QStringLiteral("Назад")));
    QTRY_COMPARE(h.root->navigator().top(), h.home());
    QCOMPARE(h.home()->area(), HomeScreen::Area::ChannelList);
    QCOMPARE(h.loads(), loads);
}

void TestHomeScreen::reloadKeepsSelectionAndConversation() {
    Home h;
    QVERIFY(h.waitLoaded());
    // Opening the page that creates a server and leaving it again triggers a load. The spy is set
    // up before the click, so the signal cannot be missed.
    auto reloadViaCreateServer = [&] {
        QSignalSpy loaded(h.home(), &HomeScreen::loaded);
        h.clickRail(QStringLiteral("Создать сервер"));
        auto* page = h.root->navigator().top();
        QVERIFY(qobject_cast<CreateGroupScreen*>(page));
        h.click(ui::button(page, QStringLiteral("Назад")));
        QTRY_COMPARE(loaded.size(), 1);
        // Both directories served below hold a single server, against the two of the default.
        QCOMPARE(h.home()->groups().size(), 1);
    };
    h.clickServer(0);
    // The server goes away on the service: its channel list stays for the old id.
    Directory gone;
    gone.groups = list("groups", {R"({"id":"g2","name":"Дом"})"});
    h.serve(gone);
    reloadViaCreateServer();
    // g1 is no longer in the list, yet the selection keeps its id and the column still shows its
    // name. The rail, on the other hand, follows the new list and drops to one button.
    QCOMPARE(h.home()->area(), HomeScreen::Area::ChannelList);
    QCOMPARE(h.home()->selectedGroupId(), std::optional<QString>("g1"));
    QCOMPARE(h.home()->channelList()->serverName(), QStringLiteral("клуб"));
    QCOMPARE(h.rail()->groupButtons().size(), 1);

    // An open conversation survives a reload with its screen.
    h.click(h.home()->channelList()->textChannel());
    QPointer<ChatScreen> chat = h.home()->chatScreen();
    // Sets all four lists back to their defaults; the next line then replaces the groups alone,
    // and the later registration wins.
    h.serve(Directory{});
    h.fake.onJson("GET", kGroups, 200, list("groups", {R"({"id":"g9","name":"Новый"})"}));
    reloadViaCreateServer();
    QCOMPARE(h.home()->area(), HomeScreen::Area::Conversation);
    // The pointer must be the same one: a rebuilt screen with the same id would lose its scroll
    // position and the text being typed.
    QCOMPARE(h.home()->chatScreen(), chat.data());
    QCOMPARE(h.home()->openChatId(), std::optional<QString>("g1"));
}

void TestHomeScreen::reloadsWhenTheServiceReturns() {
    Home h;
    QVERIFY(h.waitLoaded());
    h.clickServer(0);
    h.click(h.home()->channelList()->textChannel());
    // The first text frame shows that the conversation's connection is up and in use before it is
    // cut. The default lists carry no counts, so no user stream opens and this is socket 0.
    QTRY_VERIFY(h.fake.socketCount() == 1 && !h.fake.socket(0).textFrames.isEmpty());
    QSignalSpy loaded(h.home(), &HomeScreen::loaded);
    Directory later;
    later.groups = list("groups", {R"({"id":"g1","name":"клуб"})", R"({"id":"g2","name":"Дом"})",
                                   R"({"id":"g9","name":"Новый"})"});
    h.serve(later);
    // The conversation's connection drops: whatever answers next says the service is back,
    // and what changed meanwhile shows.
    h.fake.closeSocket(0, 1001);
    // No click triggers this load. The dropped connection and the service's next answer are
    // enough, and the open conversation stays.
    QTRY_COMPARE(loaded.size(), 1);
    QCOMPARE(h.rail()->groupButtons().size(), 3);
    QCOMPARE(h.home()->openChatId(), std::optional<QString>("g1"));
}

void TestHomeScreen::bannerShowsIncomingRequestsOnly_data() {
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QStringList>("names");
    // A request is incoming when its to_id is m5, the signed-in user.
    const QByteArray in1 = R"({"id":"r1","to_id":"m5","from_name":"Борис","from_avatar":null})";
    const QByteArray in2 = R"({"id":"r2","to_id":"m5","from_name":"Аня"})";
    const QByteArray out = R"({"id":"r3","to_id":"b7","from_name":"Миша"})";
    QTest::newRow("none") << list("requests", {}) << QString() << QStringList();
    QTest::newRow("only outgoing") << list("requests", {out}) << QString() << QStringList();
    // Three requests, one of them sent by the user: the heading says 2, and the two rows keep the
    // order of the list.
    QTest::newRow("two in, one out") << list("requests", {in1, out, in2}) << "Заявки в друзья (2)"
                                     << QStringList{"Борис", "Аня"};
    // A missing sender name still counts and still gets a row, with an empty label.
    QTest::newRow("no sender name") << list("requests", {R"({"id":"r4","to_id":"m5"})"})
                                    << "Заявки в друзья (1)" << QStringList{""};
}

void TestHomeScreen::bannerShowsIncomingRequestsOnly() {
    QFETCH(QByteArray, requests);
    QFETCH(QString, heading);
    QFETCH(QStringList, names);
    Directory d;
    d.requests = requests;
    Home h(d);
    QVERIFY(h.waitLoaded());
    RequestBanner* banner = h.panel()->banner();
    // With nothing incoming the whole banner is hidden, so there is no heading to compare.
    QCOMPARE(banner->isVisibleTo(h.root.get()), !names.isEmpty());
    if (names.isEmpty())
        return;
    QCOMPARE(banner->heading(), heading);
    QStringList shown;
    // The sender's name is the first label found in each row.
    for (int i = 0; i < banner->rowCount(); ++i)
        shown << banner->row(i)->findChild<QLabel*>()->text();
    QCOMPARE(shown, names);
    // The avatar draws "?" for a missing name; the buttons are "Да" then "Нет".
    auto* avatar = banner->row(0)->findChild<AppAvatar*>();
    QCOMPARE(avatar->name(), names[0].isEmpty() ? QStringLiteral("?") : names[0]);
    QCOMPARE(avatar->width(), 28);
    // Both buttons are looked up by their text within the row, so they belong to this request and
    // not to another one.
    QVERIFY(ui::button(banner->row(0), "Да") && ui::button(banner->row(0), "Нет"));
    // The banner stands in the people view too.
    h.click(h.panel()->toggle());
    QVERIFY(banner->isVisibleTo(h.root.get()));
}

// The columns tell apart what is sent from what follows: a refused answer has been sent but brings
// no reload.
void TestHomeScreen::answeringRequest_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body"); // empty: nothing is sent
    QTest::addColumn<bool>("reloads");
    const QByteArray r1 = R"({"id":"r1","to_id":"m5","from_name":"Борис"})";
    QTest::newRow("accept") << r1 << "Да" << 200 << QByteArray(R"({"accept":true})") << true;
    QTest::newRow("decline") << r1 << "Нет" << 200 << QByteArray(R"({"accept":false})") << true;
    QTest::newRow("refused") << r1 << "Да" << 403 << QByteArray(R"({"accept":true})") << false;
    // The id is a number where a string is expected, so the click sends nothing and the list is
    // not loaded again.
    QTest::newRow("numeric id") << QByteArray(R"({"id":1,"to_id":"m5","from_name":"Б"})") << "Да"
                                << 200 << QByteArray() << false;
}

void TestHomeScreen::answeringRequest() {
    QFETCH(QByteArray, request);
    QFETCH(QString, button);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, reloads);
    Directory d;
    d.requests = list("requests", {request});
    Home h(d);
    QVERIFY(h.waitLoaded());
    // Only r1 has an answer here, which is enough because the row with the numeric id must not
    // send a request.
    h.fake.onJson("PUT", "/api/friends/request/r1", status,
                  status < 400 ? "{}" : R"({"error":"нет"})");
    const int loads = h.loads();
    h.click(ui::button(h.panel()->banner()->row(0), button));
    if (!body.isEmpty()) {
        QTRY_COMPARE(h.fake.requestsTo("PUT", "/api/friends/request/r1").size(), 1);
        QCOMPARE(canonical(h.fake.requestsTo("PUT", "/api/friends/request/r1")[0].body),
                 canonical(body));
    }
    if (reloads) {
        QTRY_COMPARE(h.loads(), loads + 1);
    } else {
        // Something that must not happen cannot be waited for, so the test gives an unwanted
        // reload 200 ms to show itself.
        QTest::qWait(200);
        QCOMPARE(h.loads(), loads);
    }
    // Counts PUT requests to any path, so one sent to a wrong address for the numeric id would be
    // caught too.
    qsizetype puts = 0;
    for (const auto& r : h.fake.requests())
        puts += r.method == "PUT";
    QCOMPARE(puts, body.isEmpty() ? 0 : 1);
    // The row stays until a reload brings the new list.
    QCOMPARE(h.panel()->banner()->rowCount(), 1);
}

void TestHomeScreen::peopleViewListsOthersWithAddIconForNonFriends() {
    Home h;
    QVERIFY(h.waitLoaded());
    h.click(h.panel()->toggle());
    QCOMPARE(h.panel()->title(), QStringLiteral("Люди"));
    QCOMPARE(h.panel()->view(), MainPanel::View::People);
    QCOMPARE(h.panel()->toggle()->accessibleName(), QStringLiteral("Показать друзей"));
    UserListView* people = h.panel()->peopleView();
    // Everyone but the signed-in user, in the service's order.
    QCOMPARE(rowIds(people->userModel()), (QStringList{"a3", "x9", "b7"}));
    QCOMPARE(people->userModel()->index(0).data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("Аня"));
    // Friends have only the chat icon; Борис also the add icon.
    QVERIFY(people->actionRect(0, Action::Secondary).isEmpty());
    QVERIFY(people->actionRect(1, Action::Secondary).isEmpty());
    QVERIFY(!people->actionRect(2, Action::Secondary).isEmpty());
    for (int row = 0; row < 3; ++row)
        QVERIFY(!people->actionRect(row, Action::Primary).isEmpty());
    // Trailing: a friend's lone chat icon ends where Борис's add icon ends.
    QCOMPARE(people->actionRect(0, Action::Primary).right(),
             people->actionRect(2, Action::Secondary).right());
    // Chat from the people view opens the private chat with the user's name as title.
    h.clickRow(people, 2, Action::Primary);
    // b7 sorts before m5, so here the other person's id comes first.
    QCOMPARE(h.home()->openChatId(), std::optional<QString>("b7_m5"));
    QCOMPARE(h.home()->openChatName(), std::optional<QString>("boris"));
    h.closeChat();
    // The people view is still selected behind the closed chat, so one more toggle leads back to
    // the friends.
    h.click(h.panel()->toggle());
    QCOMPARE(h.panel()->view(), MainPanel::View::Friends);
    // In the friends view every row has chat and remove.
    QVERIFY(!h.panel()->friendsView()->actionRect(0, Action::Secondary).isEmpty());
}

// The users hold nobody but the signed-in one, who is left out of the people view. So both views
// are empty, and each has a state of its own for that.
void TestHomeScreen::emptyStates() {
    Directory d;
    d.users = list("users", {kMe});
    d.friends = list("friends", {});
    Home h(d);
    QVERIFY(h.waitLoaded());
    QCOMPARE(h.panel()->view(), MainPanel::View::NoFriends);
    const auto labels = h.panel()->findChildren<QLabel*>();
    // The text alone is not enough: the label could exist while hidden, so its visibility counts
    // too.
    QVERIFY(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) {
        return l->text() == u"Нет друзей" && l->isVisibleTo(h.root.get());
    }));
    h.click(ui::button(h.panel(), QStringLiteral("Найти людей")));
    AddFriendDialog* dialog = nullptr;
    // The assignment is inside the condition, which is tried again until it holds; afterwards
    // `dialog` points to the visible dialog. The same pattern is used wherever a dialog is
    // awaited.
    QTRY_VERIFY((dialog = h.overlay<AddFriendDialog>()) && dialog->isVisible());
    QVERIFY(dialog->searchField()->text().isEmpty());
    QCOMPARE(dialog->results(), AddFriendDialog::Results::Empty);
    h.click(ui::button(dialog, QStringLiteral("Закрыть")));
    QTRY_VERIFY(!h.overlay<AddFriendDialog>());
    h.click(h.panel()->toggle());
    QCOMPARE(h.panel()->view(), MainPanel::View::NoPeople);
}

void TestHomeScreen::searchAppliesOnlyLatestAnswer() {
    Home h;
    QVERIFY(h.waitLoaded());
    // The older the text, the later its answer arrives.
    const QMap<QString, QPair<QByteArray, int>> answers{
        {"a", {list("users", {kAnya, kXena, kBoris}), 400}},
        {"ab", {list("users", {kXena}), 250}},
        {"abc", {list("users", {kMe, kBoris}), 0}},
    };
    // Sets the answer at the moment a search arrives, chosen by its text. The delays are 400, 250
    // and 0 ms, so the answers come back in the reverse order of the searches.
    connect(&h.fake, &FakeService::requestReceived, this, [&](int index) {
        const auto& r = h.fake.requests().at(index);
        // Directory reads use the same path without a query and must not have their answer
        // replaced.
        if (r.path != kUsers || r.query.isEmpty())
            return;
        const auto answer = answers.value(r.query.first().second);
        h.fake.onJson("GET", kUsers, 200, answer.first, answer.second);
    });
    h.clickRail(QStringLiteral("Добавить в друзья"));
    AddFriendDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = h.overlay<AddFriendDialog>()) && dialog->isVisible());
    QCOMPARE(dialog->searchField()->accessibleName(),
             QStringLiteral("Поиск по имени или никнейму..."));
    QCOMPARE(dialog->searchField()->width(), AddFriendDialog::kContentWidth);
    // Three keystrokes, so three searches are under way at once.
    ui::typeText(dialog->searchField(), QStringLiteral("abc"));
    QCOMPARE(dialog->results(), AddFriendDialog::Results::Waiting);
    // Three searches, one per keystroke, the text exactly as typed.
    QTRY_COMPARE(h.searches(), (QStringList{"q=a", "q=ab", "q=abc"}));
    QTRY_COMPARE(dialog->results(), AddFriendDialog::Results::List);
    // The signed-in user is never listed.
    QCOMPARE(rowIds(dialog->resultsView()->userModel()), QStringList{"b7"});
    QCOMPARE(dialog->resultsView()->accessibleName(), QStringLiteral("Найденные пользователи"));
    // The older answers come in afterwards and change nothing.
    QTest::qWait(500);
    // The 500 ms before this outlast the slowest answer of 400 ms, so both older ones have arrived
    // by now. Had they been applied, x9 or all three people would be listed.
    QCOMPARE(rowIds(dialog->resultsView()->userModel()), QStringList{"b7"});

    // A tap on a row closes the dialog; the request goes out, then the reload.
    h.fake.onJson("POST", "/api/friends/request", 200, "{}");
    // Read before the click, as the request and the reload start from it.
    const int loads = h.loads();
    h.clickRow(dialog->resultsView(), 0, Action::Primary);
    QTRY_VERIFY(!h.overlay<AddFriendDialog>());
    QTRY_COMPARE(h.loads(), loads + 1);
    QCOMPARE(h.fake.requestsTo("POST", "/api/friends/request").last().body,
             QByteArray(R"({"to_id":"b7"})"));
}

void TestHomeScreen::searchClearAndRetype() {
    Home h;
    QVERIFY(h.waitLoaded());
    // Replaces the users after the first load, so the directory is complete and just the searches
    // get this answer.
    h.fake.onJson("GET", kUsers, 200, list("users", {kMe}));
    h.clickRail(QStringLiteral("Добавить в друзья"));
    AddFriendDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = h.overlay<AddFriendDialog>()) && dialog->isVisible());
    ui::typeText(dialog->searchField(), QStringLiteral("м"));
    // Only the signed-in user came back: nothing is left to show.
    QTRY_COMPARE(dialog->results(), AddFriendDialog::Results::NothingFound);
    // An empty field goes back to the starting state at once and sends nothing; the count below
    // must still be 1.
    dialog->searchField()->clear();
    QCOMPARE(dialog->results(), AddFriendDialog::Results::Empty);
    QTest::qWait(100);
    QCOMPARE(h.searches().size(), 1); // no search for an empty text
    // The delay keeps the waiting state in place long enough to be seen.
    h.fake.onJson("GET", kUsers, 200, list("users", {kBoris}), 300);
    ui::typeText(dialog->searchField(), QStringLiteral(" "));
    QCOMPARE(dialog->results(), AddFriendDialog::Results::Waiting);
    QTRY_COMPARE(h.searches().size(), 2);
    // A single space is a search like any other and reaches the service unchanged.
    QCOMPARE(h.searches().last(), QStringLiteral("q= ")); // not trimmed
    QTRY_COMPARE(dialog->results(), AddFriendDialog::Results::List);
    // A failed search looks like an empty one; until it is in, the old answer stays.
    h.fake.onJson("GET", kUsers, 500, R"({"error":"x"})", 300);
    ui::typeText(dialog->searchField(), QStringLiteral("x"));
    // Typing into an empty field showed the waiting state; with a list already there, the list
    // stays until the next answer, so the results do not flicker.
    QCOMPARE(dialog->results(), AddFriendDialog::Results::List);
    QTRY_COMPARE(dialog->results(), AddFriendDialog::Results::NothingFound);
    // Closing without a pick sends nothing and reloads nothing.
    const int loads = h.loads();
    // Escape closes the dialog just as its button does, and the load count was taken before it to
    // show that nothing follows.
    QTest::keyClick(dialog->searchField(), Qt::Key_Escape);
    QTRY_VERIFY(!h.overlay<AddFriendDialog>());
    QTest::qWait(100);
    QCOMPARE(h.loads(), loads);
    QVERIFY(h.fake.requestsTo("POST", "/api/friends/request").isEmpty());
}

// The two ways of sending a request differ when it is refused: the dialog's way reloads all the
// same, the people view's way does not.
void TestHomeScreen::friendRequestReloadRules_data() {
    QTest::addColumn<bool>("fromDialog");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("reloads");
    QTest::newRow("people view, accepted") << false << 200 << true;
    QTest::newRow("people view, refused") << false << 409 << false;
    QTest::newRow("dialog, accepted") << true << 200 << true;
    QTest::newRow("dialog, refused") << true << 409 << true;
}

void TestHomeScreen::friendRequestReloadRules() {
    QFETCH(bool, fromDialog);
    QFETCH(int, status);
    QFETCH(bool, reloads);
    Home h;
    QVERIFY(h.waitLoaded());
    h.fake.onJson("POST", "/api/friends/request", status,
                  status < 400 ? "{}" : R"({"error":"уже"})");
    const int loads = h.loads();
    if (fromDialog) {
        h.clickRail(QStringLiteral("Добавить в друзья"));
        AddFriendDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = h.overlay<AddFriendDialog>()) && dialog->isVisible());
        // Set once the dialog is open and the first load is done, so the search finds Борис while
        // the directory kept its full list.
        h.fake.onJson("GET", kUsers, 200, list("users", {kBoris}));
        ui::typeText(dialog->searchField(), QStringLiteral("б"));
        QTRY_COMPARE(dialog->results(), AddFriendDialog::Results::List);
        h.clickRow(dialog->resultsView(), 0, Action::Primary);
    } else {
        h.click(h.panel()->toggle());
        // Row 2 is Борис, the one person in the people view who has the add icon.
        h.clickRow(h.panel()->peopleView(), 2, Action::Secondary);
    }
    // Both ways must end in the same single request with the same body; from here on just the
    // reload differs.
    QTRY_COMPARE(h.fake.requestsTo("POST", "/api/friends/request").size(), 1);
    QCOMPARE(h.fake.requestsTo("POST", "/api/friends/request")[0].body,
             QByteArray(R"({"to_id":"b7"})"));
    if (reloads) {
        QTRY_COMPARE(h.loads(), loads + 1);
    } else {
        QTest::qWait(200);
        QCOMPARE(h.loads(), loads);
    }
}

void TestHomeScreen::removeFriendAsksFirst_data() {
    QTest::addColumn<QString>("answer"); // "Да", "Нет", or "outside"
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("deletes");
    QTest::addColumn<bool>("reloads");
    QTest::newRow("yes") << "Да" << 200 << true << true;
    // A refused removal has been sent but changes nothing, so the lists are not loaded again.
    QTest::newRow("yes, refused") << "Да" << 500 << true << false;
    QTest::newRow("no") << "Нет" << 200 << false << false;
    QTest::newRow("tap outside") << "outside" << 200 << false << false;
}

void TestHomeScreen::removeFriendAsksFirst() {
    QFETCH(QString, answer);
    QFETCH(int, status);
    QFETCH(bool, deletes);
    QFETCH(bool, reloads);
    Home h;
    QVERIFY(h.waitLoaded());
    h.fake.onJson("DELETE", "/api/friends/x9", status, status < 400 ? "{}" : R"({"error":"x"})");
    const int loads = h.loads();
    // Row 1 is x9, matching the address that the fake answers above.
    h.clickRow(h.panel()->friendsView(), 1, Action::Secondary);
    ConfirmDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = h.overlay<ConfirmDialog>()) && dialog->isVisible());
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Удалить из друзей?"));
    // "Нет" comes before "Да".
    QVERIFY(ui::button(dialog, "Нет")->x() < ui::button(dialog, "Да")->x());
    // The dialog's widget is larger than the box drawn in it, so a click 5 pixels from its corner
    // is a tap outside. It has to mean the same as "Нет".
    if (answer == u"outside")
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    else
        h.click(ui::button(dialog, answer));
    QTRY_VERIFY(!h.overlay<ConfirmDialog>());
    if (deletes)
        QTRY_COMPARE(h.fake.requestsTo("DELETE", "/api/friends/x9").size(), 1);
    if (reloads) {
        QTRY_COMPARE(h.loads(), loads + 1);
    } else {
        QTest::qWait(200);
        QCOMPARE(h.loads(), loads);
        // Checked after the pause, so it also proves that "Нет" and a tap outside send no removal
        // at all.
        QCOMPARE(h.fake.requestsTo("DELETE", "/api/friends/x9").size(), deletes ? 1 : 0);
    }
}

// The row icons as a keyboard user reaches them: arrows pick the row, the Menu key lists
// its actions, Enter runs one.
void TestHomeScreen::rowActionsByKeyboard() {
    Home h;
    QVERIFY(h.waitLoaded());
    // Without an active window there is no focus widget, and keys sent to the window would reach
    // nobody.
    h.root->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.root.get()));
    const auto key = [&](Qt::Key k) {
        // The key goes to the window and not to a chosen widget, so the focus, or an open menu,
        // decides who gets it, as with a real keyboard.
        ui::inLoop([&] { QTest::keyClick(h.root->windowHandle(), k); });
    };
    // Returns an empty list while no menu is open, so a comparison that is tried again also waits
    // for the menu to appear.
    const auto menuEntries = [] {
        QStringList names;
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions())
                names << a->text();
        }
        return names;
    };

    UserListView* friends = h.panel()->friendsView();
    // Coming in by Tab has to pick the first row, so that the arrows have a place to start from.
    friends->setFocus(Qt::TabFocusReason);
    QCOMPARE(friends->currentIndex().row(), 0);
    key(Qt::Key_Down);
    key(Qt::Key_Menu);
    QTRY_COMPARE(menuEntries(), (QStringList{"Написать", "Удалить из друзей"}));
    // The menu opens with no entry picked: the first Down goes to "Написать", the second to
    // "Удалить из друзей".
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ConfirmDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = h.overlay<ConfirmDialog>()) && dialog->isVisible());
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Удалить из друзей?"));
    // Closed without an answer; the point was that the keyboard reaches the same question as the
    // icon.
    dialog->dismiss();
    QTRY_VERIFY(!h.overlay<ConfirmDialog>());

    // People: a friend offers only the chat, Борис also the request, which goes out.
    h.click(h.panel()->toggle());
    UserListView* people = h.panel()->peopleView();
    people->setFocus(Qt::TabFocusReason);
    // The current row is 0, Аня, who is a friend already, so the request is not offered.
    key(Qt::Key_Menu);
    QTRY_COMPARE(menuEntries(), QStringList{"Написать"});
    key(Qt::Key_Escape);
    // The menu must be gone before the next arrows, or it would take them instead of the list.
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // Two steps down from row 0 lead to row 2, Борис.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    h.fake.onJson("POST", "/api/friends/request", 200, "{}");
    key(Qt::Key_Menu);
    QTRY_COMPARE(menuEntries(), (QStringList{"Написать", "Добавить в друзья"}));
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    QTRY_COMPARE(h.fake.requestsTo("POST", "/api/friends/request").size(), 1);
    QCOMPARE(h.fake.requestsTo("POST", "/api/friends/request").first().body,
             QByteArray(R"({"to_id":"b7"})"));
}

// The prompt is due for an update that has been offered and not yet accepted; in the third row the
// acceptance takes it away again.
void TestHomeScreen::updatePromptAfterLoad_data() {
    QTest::addColumn<bool>("pending");
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("prompts");
    QTest::newRow("no update") << false << false << 0;
    QTest::newRow("update pending") << true << false << 1;
    QTest::newRow("already started") << true << true << 0;
}

void TestHomeScreen::updatePromptAfterLoad() {
    QFETCH(bool, pending);
    QFETCH(bool, started);
    QFETCH(int, prompts);
    // Declared before the Home that gets its address, so it outlives the app.
    UpdateState updates;
    if (pending)
        updates.offer(QStringLiteral("http://127.0.0.1/p.zip"));
    if (started)
        updates.accept();
    // The delay keeps the load running for at least 200 ms, so the two spies below are connected
    // before it ends.
    Home h(Directory{}, 50, &updates);
    QSignalSpy due(h.home(), &HomeScreen::updatePromptDue);
    QSignalSpy loaded(h.home(), &HomeScreen::loaded);
    QVERIFY(h.waitLoaded());
    QCOMPARE(loaded.size(), 1);
    // Compared without waiting: the prompt has to be announced by the time the load is over.
    QCOMPARE(due.size(), prompts);
}

void TestHomeScreen::createServerCloseReloads() {
    Home h;
    QVERIFY(h.waitLoaded());
    const int loads = h.loads();
    h.clickRail(QStringLiteral("Создать сервер"));
    auto* page = qobject_cast<CreateGroupScreen*>(h.root->navigator().top());
    QVERIFY(page);
    // Leaves the page without creating a server; the lists are loaded all the same.
    h.click(ui::button(page, QStringLiteral("Назад")));
    QTRY_COMPARE(h.root->navigator().top(), h.home());
    QTRY_COMPARE(h.loads(), loads + 1);
    // Looks at the last four reads, as those of the first load stand before them, and expects the
    // same order again.
    QCOMPARE(h.reads().mid(h.reads().size() - 4),
             (QStringList{kUsers, kGroups, kFriends, kRequests}));
}

void TestHomeScreen::restylesOnThemeToggle() {
    Home h;
    QVERIFY(h.waitLoaded());
    HomeRail* rail = h.rail();
    // Sampled 130 pixels above the bottom and 2 from the left edge, where the bare rail shows.
    const QPoint inRail(rail->width() / 2, rail->height() - 130);
    QCOMPARE(ui::pixel(rail, QPoint(2, inRail.y())).name(), Palette::dark().panel.name());
    // Nothing is loaded or reopened after this: the widgets that are already there have to take on
    // the new colours.
    h.root->theme().toggle();
    QTRY_COMPARE(ui::pixel(rail, QPoint(2, inRail.y())).name(), Palette::light().panel.name());
    QCOMPARE(ui::pixel(h.panel(), QPoint(h.panel()->width() - 80, 4)).name(),
             Palette::light().panel.name()); // the header bar
}

void TestHomeScreen::countsFromTheListsAndTheStream() {
    Home h(counted());
    QVERIFY(h.waitLoaded());
    // The lists' counts: on the rail, beside the friend and on the server entry.
    QCOMPARE(unreadOf(h.rail()->friendsModel(), "a3"), 3);
    // x9 comes with an explicit 0, which must look the same as no count at all.
    QCOMPARE(unreadOf(h.rail()->friendsModel(), "x9"), 0);
    const QModelIndex anya = h.rail()->friendsModel()->index(0);
    QCOMPARE(anya.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Аня"));
    // Screen readers get the status and the count in one description, so the number is not left to
    // the picture alone.
    QCOMPARE(anya.data(Qt::AccessibleDescriptionRole).toString(),
             QStringLiteral("в отпуске, 3 непрочитанных"));
    QCOMPARE(unreadOf(h.panel()->friendsView()->userModel(), "a3"), 3);
    UnreadBadge* club = h.rail()->groupButtons().at(0)->badge();
    QVERIFY(club && club->isVisibleTo(h.rail()));
    QCOMPARE(club->accessibleName(), QStringLiteral("2 непрочитанных"));
    // An entry with nothing unread may have no badge or a hidden one; both are accepted.
    UnreadBadge* home = h.rail()->groupButtons().at(1)->badge();
    QVERIFY(!home || !home->isVisibleTo(h.rail()));
    // 3 from a3 and 2 from g1; g2 has no count and adds nothing.
    QCOMPARE(h.root->live().counts().total(), 5);

    // The stream opens once the lists have shown that the service counts.
    QTRY_VERIFY(streamSocket(h.fake) >= 0);
    const int stream = streamSocket(h.fake);
    // Waits for the client's first frame, so the greeting is sent on a connection that the client
    // already uses.
    QTRY_VERIFY(!h.fake.socket(stream).textFrames.isEmpty());
    // The greeting names the same number as the lists, so the client is up to date and events go
    // on from 5.
    h.fake.sendText(stream, R"({"type":"hello","seq":4})");
    // The 4 replaces the 3 from the list; adding it up would give 7.
    h.fake.sendText(stream, streamMessage(5, "a3_m5", "private", 4));
    QTRY_COMPARE(unreadOf(h.rail()->friendsModel(), "a3"), 4);
    h.fake.sendText(stream, streamMessage(6, "g1", "group", 3));
    QTRY_COMPARE(club->count(), 3);
    // An older word changes nothing.
    h.fake.sendText(stream, streamMessage(6, "g1", "group", 9));
    // Frames keep their order, so once this one shows its effect the repeated number 6 before it
    // has been dealt with too. That makes the check of the server's count below meaningful: it
    // stays at 3 and does not become 9.
    h.fake.sendText(stream, R"({"seq":7,"type":"read","chat_id":"a3_m5","chat_type":"private",)"
                            R"("message_id":"n5","unread":0})");
    QTRY_COMPARE(unreadOf(h.rail()->friendsModel(), "a3"), 0);
    QCOMPARE(club->count(), 3);

    // The server's text channel entry counts too, and the badges follow the theme.
    h.clickServer(0);
    // The entry shows the same count as the server's button, as both stand for the chat g1.
    UnreadBadge* channel = h.home()->channelList()->textBadge();
    QVERIFY(channel->isVisibleTo(h.home()->channelList()));
    QCOMPARE(channel->accessibleName(), QStringLiteral("3 непрочитанных"));
    // Two pictures of the same count can differ by nothing but the theme.
    const QImage dark = channel->grab().toImage();
    h.root->theme().toggle();
    QTRY_VERIFY(channel->grab().toImage() != dark);
}

void TestHomeScreen::badgeOutOfSightShowsItsCountOnceScrolledTo() {
    // Enough friends that the servers start below the rail's fold.
    Home h(crowded(30, 10, [](int server) { return server == 9 ? 1 : 0; }));
    // Thirty rows of at least 48 pixels are 1440, twice the height of the 720-pixel window, and
    // the servers come after them.
    QVERIFY(h.waitLoaded());
    QTRY_VERIFY(streamSocket(h.fake) >= 0);
    const int stream = streamSocket(h.fake);
    QTRY_VERIFY(!h.fake.socket(stream).textFrames.isEmpty());
    h.fake.sendText(stream, R"({"type":"hello","seq":4})");

    QScrollArea* middle = h.rail()->middle();
    RailButton* last = h.rail()->groupButtons().last();
    // The part of the last entry that lies within the scrolled area. It is empty while the entry
    // is out of sight and has the entry's full size once all of it shows.
    const auto shownPart = [&] {
        return QRect(last->mapTo(middle->viewport(), QPoint()), last->size()) &
               middle->viewport()->rect();
    };
    // The count of 1 comes from the list; it is the stale number that must not appear on the
    // screen later.
    UnreadBadge* badge = last->badge();
    QVERIFY(badge && badge->count() == 1);
    QVERIFY(shownPart().isEmpty());
    // Messages while the entry is out of sight.
    h.fake.sendText(stream, streamMessage(5, "s9", "group", 6));
    h.fake.sendText(stream, streamMessage(6, "s9", "group", 7));
    // The badge knows the new count while hidden. Whether it also paints it is checked further
    // down.
    QTRY_COMPARE(badge->count(), 7);

    // The user turns the wheel down to it (over a server entry, the wheel goes on to the
    // middle): the screen shows the latest count.
    QWidget* wheeled = middle->viewport();
    // Stops when the whole entry is in sight; the limit of 100 turns a rail that does not scroll
    // into a failure instead of an endless loop.
    for (int notch = 0; notch < 100 && shownPart().size() != last->size(); ++notch) {
        const QPoint over = wheeled->rect().center();
        // An angle of -120 is one notch of the wheel towards the user, which scrolls down.
        QWheelEvent wheel(over, wheeled->mapToGlobal(over), {}, {0, -120}, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(wheeled, &wheel);
    }
    QCOMPARE(shownPart().size(), last->size());
    // The badge of a count as it is painted, beside what the window's pixels hold.
    const auto picture = [&](int count) {
        // Painted with the function from unread_badge and the current palette, from the top right
        // corner, onto a clear background. Spots the badge does not cover keep an alpha below 255
        // and are left out of the comparison.
        QImage image(badge->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        unread_badge::paint(painter, QPointF(image.width(), 0), count, h.root->theme().palette());
        // The painter has to be finished before its image is converted.
        painter.end();
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    // Worked out after the scrolling, because the badge has moved with its entry.
    const QPoint at = badge->mapTo(h.root.get(), QPoint());
    const auto onScreen = [&](const QImage& wanted) {
        // Reads the pixels that the screen really holds. Grabbing the widget would paint it afresh
        // and so hide a picture that was never updated.
        const QImage screen =
            h.root->screen()
                ->grabWindow(h.root->winId(), at.x(), at.y(), wanted.width(), wanted.height())
                .toImage();
        for (int y = 0; y < wanted.height(); ++y) {
            for (int x = 0; x < wanted.width(); ++x) {
                // The rim is blended with what lies under it.
                if (wanted.pixelColor(x, y).alpha() == 255 &&
                    !near(screen.pixelColor(x, y), wanted.pixelColor(x, y)))
                    return false;
            }
        }
        return true;
    };
    QTRY_VERIFY(onScreen(picture(7)));
    // Also proves that the comparison can tell one count from another; without this, a too
    // generous tolerance would go unnoticed.
    QVERIFY(!onScreen(picture(1)));
    // In sight, the next message shows at once.
    h.fake.sendText(stream, streamMessage(7, "s9", "group", 8));
    QTRY_VERIFY(onScreen(picture(8)));
}

void TestHomeScreen::openingAChatMarksItRead() {
    // The lists give a3 a count of 3, so there is something to clear.
    Home h(counted());
    // The address holds the id of the private chat, with a3 before m5.
    h.fake.onJson("PUT", "/api/chats/a3_m5/read", 200, R"({"ok":true,"unread_count":0})");
    h.fake.onJson("GET", "/api/messages", 200,
                  R"({"messages":[{"id":"old","sender_id":"a3","text":"раз","created_at":1},)"
                  R"({"id":"new","sender_id":"a3","text":"два","created_at":2}]})");
    QVERIFY(h.waitLoaded());
    QCOMPARE(unreadOf(h.rail()->friendsModel(), "a3"), 3);
    h.clickFriendOnRail(0);
    QTRY_VERIFY(h.home()->chatScreen() && h.home()->chatScreen()->isVisible());
    // Counted as nothing while shown, and marked read up to the newest painted message.
    QTRY_COMPARE(unreadOf(h.rail()->friendsModel(), "a3"), 0);
    QTRY_COMPARE(h.fake.requestsTo("PUT", "/api/chats/a3_m5/read").size(), 1);
    // The newest message stands for all before it: one request with "new" covers "old" as well.
    QCOMPARE(canonical(h.fake.requestsTo("PUT", "/api/chats/a3_m5/read").first().body),
             canonical(R"({"chat_type":"private","message_id":"new"})"));
    // Painting it again sends nothing more.
    h.home()->chatScreen()->listView()->viewport()->repaint();
    // A short pause in which a second request from the repaint could arrive.
    QTest::qWait(20);
    QCOMPARE(h.fake.requestsTo("PUT", "/api/chats/a3_m5/read").size(), 1);
}

void TestHomeScreen::noCountsWithoutTheExtension() {
    Home h; // lists without counts
    h.fake.onJson("GET", "/api/messages", 200,
                  R"({"messages":[{"id":"m","sender_id":"a3","text":"раз","created_at":1}]})");
    QVERIFY(h.waitLoaded());
    h.clickFriendOnRail(0);
    // The chat is open with a message on display, the same situation that marks a chat as read
    // when the service counts.
    QTRY_VERIFY(h.home()->chatScreen() && h.home()->chatScreen()->model()->messageCount() == 1);
    QTRY_VERIFY(h.fake.socketCount() == 1); // the conversation's room, nothing else
    QCOMPARE(h.fake.socket(0).path, QStringLiteral("/ws/chat/a3_m5"));
    // Without counts in the lists the client treats the service as one that knows none: no user
    // stream is opened, no chat is marked as read and no badge is shown.
    QVERIFY(!h.root->live().counts().available());
    QVERIFY(h.fake.requestsTo("PUT", "/api/chats/a3_m5/read").isEmpty());
    QCOMPARE(unreadOf(h.rail()->friendsModel(), "a3"), 0);
    for (RailButton* server : h.rail()->groupButtons())
        QVERIFY(!server->badge() || !server->badge()->isVisibleTo(h.rail()));
}

void TestHomeScreen::pushedChangesShareOneLoad() {
    Home h(counted());
    QVERIFY(h.waitLoaded());
    QTRY_VERIFY(streamSocket(h.fake) >= 0);
    const int stream = streamSocket(h.fake);
    QTRY_VERIFY(!h.fake.socket(stream).textFrames.isEmpty());
    h.fake.sendText(stream, R"({"type":"hello","seq":4})");
    // Lets the greeting be handled first, so that a load it might cause does not count towards the
    // burst.
    QTest::qWait(20);
    const int before = h.loads();
    Directory now = counted();
    now.requests = list("requests", {R"({"id":"r1","to_id":"m5","from_name":"Борис"})"});
    // The service changes before the events go out, so the very first load they cause already
    // finds the request.
    h.serve(now);
    // A burst: one frame with three events behind each other.
    QSignalSpy loaded(h.home(), &HomeScreen::loaded);
    // Each of the three events reports a change that the lists must show; the client reads the
    // lists again instead of working the change in itself.
    h.fake.sendText(stream, R"({"seq":5,"type":"friend_request","state":"sent"})");
    h.fake.sendText(stream, R"({"seq":6,"type":"group_added"})");
    h.fake.sendText(stream, R"({"seq":7,"type":"friend_removed"})");
    // The request shows in the banner with no click.
    QTRY_VERIFY(h.panel()->banner()->isVisibleTo(h.root.get()));
    QCOMPARE(h.panel()->banner()->heading(), QStringLiteral("Заявки в друзья (1)"));
    QTest::qWait(50);
    // Three loads would mean one per event. One or two are accepted, since an event may come in
    // while a load is already running.
    QVERIFY2(h.loads() - before < 3, qPrintable(QString::number(h.loads() - before)));
    // Each load that began has also ended, so none was dropped halfway and none is still running.
    QCOMPARE(loaded.size(), h.loads() - before);
}

void TestHomeScreen::signingOutClosesTheStream() {
    Home h(counted());
    QVERIFY(h.waitLoaded());
    QTRY_VERIFY(streamSocket(h.fake) >= 0);
    const int stream = streamSocket(h.fake);
    // The session object belongs to the root and is still there after the sign-out, so its state
    // can be asked below.
    LiveSession& live = h.root->live();
    // Makes sure that there are counts to lose; otherwise the zero at the end would prove nothing.
    QCOMPARE(live.counts().total(), 5);
    QCoro::waitFor(h.auth.logout());
    // The service notices the end of the connection a little later than the client, so this check
    // waits.
    QTRY_VERIFY(!h.fake.socket(stream).open);
    QVERIFY(!live.stream().isStarted());
    QVERIFY(!live.counts().available());
    // The numbers go along with the account, so they cannot show up for whoever signs in next.
    QCOMPARE(live.counts().total(), 0);
}

void TestHomeScreen::railHoldsAThousandFriendsAndFiftyServers() {
    // Without an unread function the lists carry no counts, so no badges or stream events take
    // part in this test.
    Home h(crowded(1000, 50));
    QVERIFY(h.waitLoaded());
    HomeRail* rail = h.rail();
    QScrollArea* middle = rail->middle();
    QCOMPARE(rail->groupButtons().size(), 50);
    // Every entry keeps its 48 by 48.
    for (RailButton* server : rail->groupButtons())
        QCOMPARE(server->size(), QSize(RailButton::kSide, RailButton::kSide));
    QListView* view = rail->friendsView();
    // The last row keeps its full height; a thousand rows must not be squeezed to fit.
    QVERIFY(view->visualRect(view->model()->index(999, 0)).height() >= RailButton::kSide);
    // Places of the four buttons outside the scrolled part, measured within the rail. Taken once
    // and compared after each kind of scrolling.
    const auto fixed = [&] {
        QList<QRect> places;
        for (const QString& name :
             {QStringLiteral("Добавить в друзья"), QStringLiteral("Создать сервер"),
              QStringLiteral("Настройки"), QStringLiteral("Профиль")}) {
            QAbstractButton* b = ui::button(rail, name);
            places << QRect(b->mapTo(rail, QPoint()), b->size());
        }
        return places;
    };
    const QList<QRect> places = fixed();
    for (const QRect& place : places)
        QVERIFY(rail->rect().contains(place));
    QScrollBar* bar = middle->verticalScrollBar();
    // The friends alone need 1000 times 48 pixels. The range belongs to the middle's bar, so the
    // friends view stands there at full length and does not scroll by itself.
    QTRY_VERIFY2(bar->maximum() > 1000 * 48, qPrintable(QString::number(bar->maximum())));
    QCOMPARE(bar->value(), 0);

    // The wheel, turned over the friends, scrolls the middle; the fixed buttons stay.
    const QPoint over = middle->viewport()->rect().center();
    // The widget that a real pointer would hit at this spot, so the wheel has to find its way from
    // there to the scroll area.
    QWidget* target = middle->viewport()->childAt(over);
    QVERIFY(target);
    for (int notch = 0; notch < 5; ++notch) {
        // The pointer stays still while the content moves beneath it, so its place within the
        // target is worked out again for each notch.
        const QPoint local = target->mapFrom(middle->viewport(), over);
        QWheelEvent wheel(local, target->mapToGlobal(local), {}, {0, -120}, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
    }
    QVERIFY(bar->value() > 0);
    QCOMPARE(fixed(), places);

    // The keyboard: the last friend, then the servers below it, each scrolled into sight.
    h.root->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(h.root.get()));
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    // End goes straight to row 999; the view has to pass that on to the scroll area around it, or
    // the current row would stay out of sight.
    QTest::keyClick(view, Qt::Key_End);
    QCOMPARE(view->currentIndex().row(), 999);
    // True when the whole rectangle lies within the visible part of the middle; a row that is cut
    // off does not count.
    const auto inSight = [&](QWidget* w, const QRect& r) {
        const QRect shown(w->mapTo(middle->viewport(), r.topLeft()), r.size());
        return middle->viewport()->rect().contains(shown);
    };
    QTRY_VERIFY(inSight(view->viewport(), view->visualRect(view->currentIndex())));
    QTest::keyClick(view, Qt::Key_Return);
    // f0999 sorts before m5, so the id is f0999_m5.
    QTRY_COMPARE(h.home()->openChatId(), std::optional<QString>(privateChatId("m5", "f0999")));
    RailButton* lastServer = rail->groupButtons().last();
    QWidget* create = ui::button(rail, QStringLiteral("Создать сервер"));
    create->setFocus();
    // One step back from the button below the servers has to reach the last server, so the focus
    // order follows what is seen on the rail.
    QTest::keyClick(create, Qt::Key_Backtab);
    QTRY_COMPARE(QApplication::focusWidget(), lastServer);
    QTRY_VERIFY(inSight(lastServer, lastServer->rect()));
    // The focused server reacts to the space bar as to a click; being the fiftieth, its id is s49.
    QTest::keyClick(lastServer, Qt::Key_Space);
    QTRY_COMPARE(h.home()->selectedGroupId(), std::optional<QString>("s49"));
    QCOMPARE(fixed(), places);
}

// Starts a full application, which widgets need. The test bodies further down belong to slots that
// the class has already declared.
QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"

void TestHomeScreen::draftsSurviveAChatSwitch() {
    Home h;
    // The same answer serves every chat, so openFriend waits for 2 messages whichever row it
    // opens.
    h.fake.onJson("GET", "/api/messages", 200, kTwoMessages);
    QVERIFY(h.waitLoaded());
    QVERIFY(h.openFriend(0, 2));
    h.typeInChat(QStringLiteral("черновик"));
    // The message being replied to is part of the draft, and the later checks expect it back
    // together with the text.
    h.act(QStringLiteral("как дела?"), QStringLiteral("Ответить"));
    QTRY_VERIFY(h.replyBar()->isVisible());

    // Another chat starts empty and keeps its own draft.
    QVERIFY(h.openFriend(1, 2));
    QCOMPARE(h.field(), QString());
    QVERIFY(!h.replyBar()->isVisible());
    h.typeInChat(QStringLiteral("другой"));
    // A server's channel in between.
    h.clickServer(0);
    // The tap just selects the server; the chat stays until it is closed.
    QVERIFY(h.chat());
    h.closeChat();
    QTRY_VERIFY(!h.chat());
    h.click(ui::button(h.home()->channelList(), QStringLiteral("общий")));
    // The channel is a third chat with a field of its own, so neither friend's text may appear in
    // it.
    QTRY_VERIFY(h.chat() && h.chat()->chatId() == "g1");
    QCOMPARE(h.field(), QString());

    QVERIFY(h.openFriend(0, 2));
    QCOMPARE(h.field(), QStringLiteral("черновик"));
    QVERIFY(h.replyBar()->isVisible());
    // The bar quotes the message again, so the reply came back with its target and not just as an
    // open bar.
    QCOMPARE(h.replyBar()->text(), QStringLiteral("как дела?"));
    // Typing goes on where it stopped.
    h.typeInChat(QStringLiteral("!"));
    QCOMPARE(h.field(), QStringLiteral("черновик!"));
    QVERIFY(h.openFriend(1, 2));
    QCOMPARE(h.field(), QStringLiteral("другой"));
    QVERIFY(!h.replyBar()->isVisible());

    // Emptied by hand, a draft is gone too.
    QTest::mouseClick(h.chat()->input()->viewport(), Qt::LeftButton);
    // Six key presses for the six letters of "другой"; the click before them has put the caret at
    // the end.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(h.chat()->input(), Qt::Key_Backspace);
    // Goes away and comes back, so the empty field comes from what was kept for the chat and not
    // from what was on display.
    QVERIFY(h.openFriend(0, 2));
    QVERIFY(h.openFriend(1, 2));
    QCOMPARE(h.field(), QString());
}

void TestHomeScreen::editEndsWithTheChatButItsAnswerStays() {
    Home h;
    h.fake.onJson("GET", "/api/messages", 200, kTwoMessages);
    QVERIFY(h.waitLoaded());
    QVERIFY(h.openFriend(0, 2));
    // The reply is chosen before the edit, so when the edit is dropped there is an older draft to
    // return to.
    h.act(QStringLiteral("как дела?"), QStringLiteral("Ответить"));
    QTRY_VERIFY(h.replyBar()->isVisible());
    h.act(QStringLiteral("моё"), QStringLiteral("Редактировать"));
    // Editing puts the message's own text into the field. This is the text that must not be kept
    // as a draft.
    QTRY_COMPARE(h.field(), QStringLiteral("моё"));
    QVERIFY(h.openFriend(1, 2));
    QVERIFY(h.openFriend(0, 2));
    // Back in the chat, a send posts a new message: the old text would post it twice.
    QVERIFY(!h.chat()->editingId());
    QCOMPARE(h.field(), QString());
    // The reply chosen before the edit has outlasted both the edit and the change of chat.
    QVERIFY(h.replyBar()->isVisible());
    QCOMPARE(h.replyBar()->text(), QStringLiteral("как дела?"));
}

// `left` is the text expected in the field at the end. After a post that went through nothing may
// remain; after a refusal the text must still be there to send again.
void TestHomeScreen::sendSpendsTheDraft_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("backBeforeAnswer");
    QTest::addColumn<QString>("left");
    QTest::newRow("sent on screen") << 201 << 0 << false << "";
    QTest::newRow("answered after leaving") << 201 << 300 << false << "";
    // The long delay gives time to leave the chat and come back while the answer is still on its
    // way.
    QTest::newRow("answered after coming back") << 201 << 1500 << true << "";
    QTest::newRow("refused") << 500 << 0 << false << "улетело";
}

void TestHomeScreen::sendSpendsTheDraft() {
    QFETCH(int, status);
    QFETCH(int, delayMs);
    QFETCH(bool, backBeforeAnswer);
    QFETCH(QString, left);
    Home h;
    h.fake.onJson("GET", "/api/messages", 200, kTwoMessages);
    // The delay holds back the answer to the post alone; the history comes at once, so changing
    // chats stays quick.
    h.fake.onJson("POST", "/api/messages", status, status < 300 ? "{}" : R"({"error":"нет"})",
                  delayMs);
    QVERIFY(h.waitLoaded());
    QVERIFY(h.openFriend(0, 2));
    h.act(QStringLiteral("как дела?"), QStringLiteral("Ответить"));
    QTRY_VERIFY(h.replyBar()->isVisible());
    h.typeInChat(QStringLiteral("улетело"));
    h.click(ui::button(h.chat(), QStringLiteral("Отправить")));
    // Without a delay the answer is awaited on the screen: an emptied field for success, the error
    // message for a refusal.
    if (delayMs == 0) {
        // The answer is in before the user moves on.
        if (status < 300)
            QTRY_COMPARE(h.field(), QString());
        else
            QTRY_VERIFY(Toast::current(h.root.get()) &&
                        Toast::current(h.root.get())->message() == QStringLiteral("Ошибка: нет"));
        QVERIFY(h.openFriend(1, 2));
    } else {
        // The chat is left before the service answers.
        QVERIFY(h.openFriend(1, 2));
        // With a delay of 300 ms this waits for 500, so the answer arrives while the other chat is
        // shown.
        if (!backBeforeAnswer)
            QTest::qWait(delayMs + 200);
    }
    QVERIFY(h.openFriend(0, 2));
    // Compared at once: the text has to be there as soon as the chat is open again, well before
    // the 1500 ms are over.
    if (backBeforeAnswer) {
        // Still on its way: the text is back, and goes once the post has gone through.
        QCOMPARE(h.field(), QStringLiteral("улетело"));
    }
    QTRY_COMPARE(h.field(), left);
    // The reply shares the fate of the text: gone after a successful post, still there after a
    // refused one.
    QTRY_COMPARE(h.replyBar()->isVisible(), !left.isEmpty());
    // Leaving and coming back must not send the message a second time.
    QCOMPARE(h.fake.requestsTo("POST", "/api/messages").size(), 1);
}
