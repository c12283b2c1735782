// The user stream end to end: A's client on the home screen against a real vesk_server
// while B, another user of the service, sends requests and posts.

#include "app/app_setup.h"
#include "app/app_tray.h"
#include "app/desktop_presence.h"
#include "app/live_session.h"
#include "app/vesk_app.h"
#include "screens/chat/message_list_model.h"
#include "screens/chat_screen.h"
#include "screens/home/home_rail.h"
#include "screens/home/main_panel.h"
#include "screens/home/request_banner.h"
#include "screens/home_screen.h"
#include "support/home_client.h"
#include "support/notification_stand_in.h"
#include "support/server_harness.h"
#include "support/server_process.h"
#include "support/ui_find.h"
#include "widgets/user_list_model.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int kWait = 10000;

struct Client : HomeClient {
    Client(const QString& origin, const QString& login, const QString& nickname)
        : HomeClient(origin, login, nickname, kWait) {}

    QString id() const { return auth.user()->id; }
    QByteArray token() const { return api.token().value_or(QString()).toUtf8(); }
    UserListModel* railFriends() const { return home()->rail()->friendsModel(); }
    // The count painted on the friend's rail entry.
    int railBadge(const QString& friendId) const {
        const int row = railFriends()->rowOf(friendId);
        return row < 0 ? -1 : railFriends()->index(row).data(UserListModel::UnreadRole).toInt();
    }
    QString railDescription(const QString& friendId) const {
        const int row = railFriends()->rowOf(friendId);
        return railFriends()->index(row).data(Qt::AccessibleDescriptionRole).toString();
    }
    void openFriendOnRail(const QString& friendId) const {
        QListView* view = home()->rail()->friendsView();
        const QModelIndex index = railFriends()->index(railFriends()->rowOf(friendId));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }
};

harness::Account asAccount(const Client& c) {
    return {c.id(), c.token(), {}, {}, {}};
}

QString post(harness::Http& http, const harness::Account& from, const QString& chatId,
             const QString& text) {
    const harness::Reply r = http.post("/api/messages",
                                       {{"chat_id", chatId.toStdString()},
                                        {"chat_type", "private"},
                                        {"sender_name", "user"},
                                        {"text", text.toStdString()}},
                                       from.token);
    return harness::str(r.json["message"]["id"]);
}

void befriend(harness::Http& http, const harness::Account& from, const harness::Account& to) {
    http.post("/api/friends/request", {{"to_id", to.id.toStdString()}}, from.token);
    const harness::Reply listed = http.get("/api/friends/requests", to.token);
    const harness::Json& requests = listed.json["requests"];
    const QByteArray id = harness::str(requests[0]["id"]).toUtf8();
    http.put("/api/friends/request/" + id, {{"accept", true}}, to.token);
}

int listedUnread(harness::Http& http, const harness::Account& who, const QString& friendId) {
    const harness::Reply r = http.get("/api/friends", who.token);
    for (const harness::Json& f : r.json["friends"]) {
        if (harness::str(f["id"]) == friendId)
            return f.value("unread_count", -1);
    }
    return -1;
}

} // namespace

class TestLiveE2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void requestShowsWithoutAClickAndBadgeCountsThenClears();
    void killedServiceLosesAndRepeatsNothing();
    void openChatCatchesUpByItsCursor();

private:
    std::unique_ptr<ServerProcess> _server;
};

void TestLiveE2e::initTestCase() {
    setupApplication();
    _server = std::make_unique<ServerProcess>();
    QVERIFY2(_server->start(), _server->log().constData());
}

void TestLiveE2e::requestShowsWithoutAClickAndBadgeCountsThenClears() {
    // The desktop's notification service, on the test's session bus.
    NotificationStandIn notifications(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                      {QStringLiteral("body"), QStringLiteral("actions")});
    QVERIFY(notifications.registered());
    Client a(_server->origin(), QStringLiteral("alina"), QStringLiteral("Алина"));
    QVERIFY(a.loaded());
    harness::Http http(*_server);
    const harness::Account b = harness::registerAccount(http, QStringLiteral("Богдан"));
    QTRY_VERIFY_WITH_TIMEOUT(a.root->live().stream().isLive(), kWait);

    // B's request reaches A's banner with no click by A.
    http.post("/api/friends/request", {{"to_id", a.id().toStdString()}}, b.token);
    RequestBanner* banner = a.home()->mainPanel()->banner();
    QTRY_VERIFY_WITH_TIMEOUT(banner->isVisibleTo(a.root.get()), kWait);
    QCOMPARE(banner->heading(), QStringLiteral("Заявки в друзья (1)"));
    a.click(ui::button(banner->row(0), QStringLiteral("Да")));
    QTRY_COMPARE_WITH_TIMEOUT(a.railFriends()->rowOf(b.id), 0, kWait);
    QCOMPARE(a.railBadge(b.id), 0);

    // B posts while A is on the home screen: 1, then 2.
    const QString chat = harness::privateChatId(a.id(), b.id);
    post(http, b, chat, QStringLiteral("привет"));
    QTRY_COMPARE_WITH_TIMEOUT(a.railBadge(b.id), 1, kWait);
    const QString newest = post(http, b, chat, QStringLiteral("ты тут?"));
    QTRY_COMPARE_WITH_TIMEOUT(a.railBadge(b.id), 2, kWait);
    QCOMPARE(a.railDescription(b.id), QStringLiteral("2 непрочитанных"));
    QCOMPARE(a.root->live().counts().total(), 2);
    // The desktop hears of it as well: the count on the tray, B's newest line in one
    // notification for the chat.
    QTRY_COMPARE_WITH_TIMEOUT(a.root->desktop().tray().count(), 2, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!notifications.shown().isEmpty() &&
                                 notifications.shown().last().body == QStringLiteral("ты тут?"),
                             kWait);
    QCOMPARE(notifications.shown().last().summary, QStringLiteral("Богдан"));

    // A opens the chat: once its newest message is painted the badge clears and the
    // service stores how far A has read.
    a.openFriendOnRail(b.id);
    QTRY_VERIFY_WITH_TIMEOUT(a.home()->chatScreen() && a.home()->chatScreen()->isVisible(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(a.home()->chatScreen()->model()->messageCount(), qsizetype(2), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(listedUnread(http, asAccount(a), b.id), 0, kWait);
    QCOMPARE(a.railBadge(b.id), 0);
    QCOMPARE(a.root->live().counts().total(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(a.root->desktop().tray().count(), 0, kWait);
    const harness::Json log = http.get("/api/events?after=0", a.token()).json["events"];
    QCOMPARE(harness::str(log[log.size() - 1]["type"]), QStringLiteral("read"));
    QCOMPARE(harness::str(log[log.size() - 1]["message_id"]), newest);

    // While the chat is open and shown, a new message counts nothing.
    post(http, b, chat, QStringLiteral("вижу"));
    QTRY_COMPARE_WITH_TIMEOUT(a.home()->chatScreen()->model()->messageCount(), qsizetype(3), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(listedUnread(http, asAccount(a), b.id), 0, kWait);
    QCOMPARE(a.railBadge(b.id), 0);
}

void TestLiveE2e::killedServiceLosesAndRepeatsNothing() {
    ServerProcess server;
    QVERIFY(server.start());
    harness::Http http(server);
    Client a(server.origin(), QStringLiteral("vera"), QStringLiteral("Вера"));
    QVERIFY(a.loaded());
    const harness::Account b = harness::registerAccount(http, QStringLiteral("Гена"));
    befriend(http, b, asAccount(a));
    QTRY_COMPARE_WITH_TIMEOUT(a.railFriends()->rowOf(b.id), 0, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(a.root->live().stream().isLive(), kWait);
    QSignalSpy received(&a.root->live().stream(), &UserStream::messageReceived);

    const QString chat = harness::privateChatId(a.id(), b.id);
    QStringList posted;
    for (int i = 0; i < 3; ++i)
        posted << post(http, b, chat, QStringLiteral("до %1").arg(i));
    QTRY_COMPARE_WITH_TIMEOUT(a.railBadge(b.id), 3, kWait);

    // Killed, and back on the same data; B posts again before A's stream is back.
    server.kill();
    QTRY_VERIFY_WITH_TIMEOUT(!a.root->live().stream().isLive(), kWait);
    QVERIFY(server.start());
    for (int i = 0; i < 3; ++i)
        posted << post(http, b, chat, QStringLiteral("после %1").arg(i));
    QVERIFY(!posted.contains(QString()));
    QTRY_COMPARE_WITH_TIMEOUT(a.railBadge(b.id), 6, 4 * kWait);
    QTRY_VERIFY_WITH_TIMEOUT(a.root->live().stream().isLive(), kWait);

    // Each message was handed on exactly once, in the order of posting.
    QStringList handed;
    for (const QList<QVariant>& call : received)
        handed << call.at(0).value<IncomingMessage>().messageId;
    QCOMPARE(handed, posted);
    QCOMPARE(a.root->live().counts().total(), 6);

    // And the conversation shows each of them once.
    a.openFriendOnRail(b.id);
    QTRY_VERIFY_WITH_TIMEOUT(a.home()->chatScreen(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(a.home()->chatScreen()->model()->messageCount(), qsizetype(6), kWait);
    QSet<QString> shown;
    for (const MessageModel& m : a.home()->chatScreen()->model()->messages())
        shown.insert(m.id);
    QCOMPARE(shown, QSet<QString>(posted.cbegin(), posted.cend()));
    QTRY_COMPARE_WITH_TIMEOUT(a.railBadge(b.id), 0, kWait);
}

// A's chat with B is open when the service is killed; B posts as soon as it is back. The
// conversation joins again naming the last event it saw and is sent what it missed: each
// message shows once, and the history is not read again.
void TestLiveE2e::openChatCatchesUpByItsCursor() {
    ServerProcess server;
    QVERIFY(server.start());
    harness::Http http(server);
    Client a(server.origin(), QStringLiteral("vika"), QStringLiteral("Вика"));
    QVERIFY(a.loaded());
    const harness::Account b = harness::registerAccount(http, QStringLiteral("Гоша"));
    befriend(http, b, asAccount(a));
    QTRY_COMPARE_WITH_TIMEOUT(a.railFriends()->rowOf(b.id), 0, kWait);
    a.openFriendOnRail(b.id);
    QTRY_VERIFY_WITH_TIMEOUT(a.home()->chatScreen() && a.home()->chatScreen()->isVisible(), kWait);
    const QString chat = harness::privateChatId(a.id(), b.id);
    const auto shown = [&] {
        QStringList ids;
        for (const MessageModel& m : a.home()->chatScreen()->model()->messages())
            ids << m.id;
        return ids;
    };
    // A message shown live tells that the room is joined: one posted while the chat is
    // still opening can fall between the history read and the join.
    bool live = false;
    for (int i = 0; i < 5 && !live; ++i) {
        const QString probe = post(http, b, chat, QStringLiteral("проба %1").arg(i));
        live = QTest::qWaitFor([&] { return shown().contains(probe); }, 2000);
    }
    QVERIFY(live);
    const QStringList before = shown();

    server.kill();
    const QByteArray historyRead = "GET /api/messages";
    const qsizetype readsBefore = server.log().count(historyRead);
    QVERIFY(server.start());
    QStringList posted;
    for (int i = 0; i < 3; ++i)
        posted << post(http, b, chat, QStringLiteral("после %1").arg(i));
    QVERIFY(!posted.contains(QString()));
    QTRY_COMPARE_WITH_TIMEOUT(shown(), before + posted, 4 * kWait);
    QTest::qWait(200);
    QCOMPARE(shown(), before + posted);
    QCOMPARE(server.log().count(historyRead), readsBefore);
}

QTEST_MAIN(TestLiveE2e)
#include "tst_live_e2e.moc"
