#include "app/app_setup.h"
#include "app/app_tray.h"
#include "app/desktop_presence.h"
#include "app/tray_picture.h"
#include "app/vesk_app.h"
#include "platform/desktop_notifier.h"
#include "platform/launcher_entry.h"
#include "screens/chat_screen.h"
#include "screens/home/home_rail.h"
#include "screens/home_screen.h"
#include "services/alert_policy.h"
#include "services/auth_service.h"
#include "support/bus_monitor.h"
#include "support/client_fixture.h"
#include "support/notification_stand_in.h"
#include "support/private_bus.h"
#include "widgets/logo_mark.h"

#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <memory>

namespace {

// A private chat's id joins both user ids with an underscore, which from() relies on. "m5" is the
// signed-in user and "a3" the friend.
const QString kChat = QStringLiteral("a3_m5");
const QByteArray kMe = R"({"id":"m5","name":"misha","username":"Миша"})";

// Whether two colours are alike within antialiasing.
bool near(const QColor& a, const QColor& b) {
    // Compares channel by channel and leaves alpha out. For the badge red, 239/68/68, it accepts
    // red from 215 up and green and blue from 44 to 92.
    return qAbs(a.red() - b.red()) <= 24 && qAbs(a.green() - b.green()) <= 24 &&
           qAbs(a.blue() - b.blue()) <= 24;
}

// The launcher-entry signals seen on the bus, from a connection of their own.
class DockStandIn : public QObject {
    Q_OBJECT
public:
    struct Update {
        QString appUri;
        QVariantMap properties;
    };
    // The unique name gives this object a bus connection apart from the shared session one, so it
    // hears the application's signals as another program would.
    explicit DockStandIn(const QString& address)
        : _name(QUuid::createUuid().toString(QUuid::Id128)),
          _bus(QDBusConnection::connectToBus(address, _name)) {
        // The empty service name accepts the signal from any sender. The slot's arguments must
        // match the signal's, a string and a map of variants; otherwise the connection fails and
        // `listening` stays false.
        listening =
            _bus.connect(QString(), LauncherEntry::kPath, LauncherEntry::kInterface,
                         QStringLiteral("Update"), this, SLOT(onUpdate(QString, QVariantMap)));
    }
    // Connections made by name stay in Qt's table until they are dropped by that name, which is
    // why it is kept as a member.
    ~DockStandIn() override { QDBusConnection::disconnectFromBus(_name); }
    bool listening = false;
    QList<Update> updates;

public Q_SLOTS:
    void onUpdate(const QString& appUri, const QVariantMap& properties) {
        updates.append({appUri, properties});
    }

private:
    // Declared before _bus because the constructor uses it to open that connection, and members
    // are initialised in this order.
    QString _name;
    QDBusConnection _bus;
};

// A signed-in user's whole window, its desktop presence on the test's session bus.
struct App : ServiceFixture {
    // Built on the base fixture's api and declared before the window, so the window is destroyed
    // first and does not outlive what it uses.
    AuthService auth{api};
    std::unique_ptr<VeskApp> root;

    App() {
        // The answers are registered before auth.init() and the window, which start asking for
        // them.
        fake.onJson("GET", "/api/users/me", 200, "{\"user\":" + kMe + "}");
        fake.onJson("GET", "/api/users", 200,
                    R"({"users":[{"id":"a3","name":"anya","username":"Аня"},)" + kMe + "]}");
        fake.onJson("GET", "/api/groups", 200, R"({"groups":[{"id":"g1","name":"клуб"}]})");
        fake.onJson("GET", "/api/friends", 200,
                    R"({"friends":[{"id":"a3","name":"anya","username":"Аня"}]})");
        fake.onJson("GET", "/api/friends/requests", 200, R"({"requests":[]})");
        fake.onJson("GET", "/api/messages", 200, R"({"messages":[]})");
        // Sign-in is complete before the window exists, so home() can find the home screen as its
        // first page.
        QCoro::waitFor(auth.init());
        root = std::make_unique<VeskApp>(auth);
        root->show();
        root->activateWindow();
    }
    // Null while the first page is something else, so ready() tests the pointer before it asks
    // about loading.
    HomeScreen* home() const { return qobject_cast<HomeScreen*>(root->navigator().pageAt(0)); }
    // Another window takes the focus, as when the user works in another program.
    bool goElsewhere(QWidget& other) const {
        other.resize(200, 200);
        other.show();
        other.activateWindow();
        // Focus moves through the window system, so both halves are awaited: the other window
        // gaining it and ours losing it.
        return QTest::qWaitForWindowActive(&other) &&
               QTest::qWaitFor([this] { return !root->isActiveWindow(); });
    }
    // Tests that click, or that depend on the window being active, call this first, because lists
    // and focus both settle after the constructor returns.
    bool ready() const {
        return QTest::qWaitForWindowActive(root.get()) &&
               QTest::qWaitFor([this] { return home() && !home()->loading(); });
    }
};

IncomingMessage from(const QString& sender, const QString& chat, const QString& text) {
    // An underscore in the chat id means private, so "a3_m5" is private and "g1" a group.
    return {chat, chat.contains('_') ? "private" : "group", sender, text, QStringLiteral("n1")};
}

} // namespace

class TestDesktopPresence : public QObject {
    Q_OBJECT
public:
    explicit TestDesktopPresence(QString address) : _address(std::move(address)) {}

private Q_SLOTS:
    // Runs once before the other slots, so the setup is in force for every window made here.
    void initTestCase() { setupApplication(); }
    void bodyIsTheFirstLine_data();
    void bodyIsTheFirstLine();
    void notificationShowsSenderLineAndMark();
    void markupIsEscapedOnlyWhereRead_data();
    void markupIsEscapedOnlyWhereRead();
    void oneNotificationPerChatReplaced();
    void clickOpensOnlyOwnNotifications();
    void withdrawTakesTheNotificationDown();
    void withoutServiceNothingIsShownOrHeld();
    void withoutServiceAFloodAsksOnce();
    void policy_data();
    void policy();
    void appAlertsAndClickOpensTheChat();
    void appAlertsNotForTheChatBeingRead();
    void trayCountChanges();
    void trayMenuOpensAndQuits();
    // Last: each run ends the application's loop.
    void quitEndsTheApp_data();
    void quitEndsTheApp();

private:
    QString _address;
};

void TestDesktopPresence::bodyIsTheFirstLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body");
    QTest::newRow("one line") << "привет"
                              << "привет";
    QTest::newRow("second line dropped") << "первая\nвторая"
                                         << "первая";
    QTest::newRow("carriage returns") << "первая\r\nвторая"
                                      << "первая";
    // A line of spaces counts as blank, so the first line with visible text is taken, not simply
    // the first line.
    QTest::newRow("blank lines first") << "\n  \nтекст\nещё"
                                       << "текст";
    // The tab becomes a space, while U+0001 and the direction override vanish. The string is
    // joined from pieces because "b" is a hex digit and would be read as part of the \x escape.
    QTest::newRow("controls and overrides gone") << QString("a\x01") + QChar(0x202E) + "b\tc"
                                                 << "ab c";
    QTest::newRow("only blanks") << " \n\t"
                                 << "";
    // The limit is 200 UTF-16 units with the ellipsis: 199 letters plus one. In the emoji row,
    // position 199 falls inside the first pair, so the cut moves back and leaves 198 letters plus
    // the ellipsis.
    QTest::newRow("long cut with ellipsis")
        << QString(300, QChar(u'я')) << QString(199, QChar(u'я')) + QChar(0x2026);
    // A surrogate pair is never split in two.
    QTest::newRow("emoji at the cut") << QString(198, QChar('x')) + QString::fromUtf8("😀😀")
                                      << QString(198, QChar('x')) + QChar(0x2026);
}

void TestDesktopPresence::bodyIsTheFirstLine() {
    QFETCH(QString, text);
    QFETCH(QString, body);
    QCOMPARE(DesktopNotifier::bodyOf(text), body);
}

void TestDesktopPresence::notificationShowsSenderLineAndMark() {
    // The listed capabilities are what the notifier learns when it asks; without "body-markup" the
    // text must arrive unescaped.
    NotificationStandIn service(_address, {"actions", "body"});
    QVERIFY(service.registered());
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    notifier.notify(kChat, "Аня", "привет\nкак дела?");
    QTRY_COMPARE(service.shown().size(), 1);
    const auto& call = service.shown().first();
    QCOMPARE(call.appName, QStringLiteral("vesk-chat"));
    // An id of 0 asks the service for a new notification rather than a replacement.
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.appIcon, QStringLiteral(VESK_APP_ID));
    QCOMPARE(call.summary, QStringLiteral("Аня"));
    QCOMPARE(call.body, QStringLiteral("привет"));
    // Actions travel as a flat list of key and label. "default" is the key for a click on the
    // notification itself.
    QCOMPARE(call.actions, (QStringList{"default", "Открыть"}));
    QCOMPARE(call.hints.value("desktop-entry").toString(), QStringLiteral(VESK_APP_ID));
    QCOMPARE(call.hints.value("category").toString(), QStringLiteral("im.received"));
    // The mark itself travels along, pixel for pixel.
    const QImage image = NotificationStandIn::imageOf(call);
    QCOMPARE(image.size(), QSize(64, 64));
    const QImage mark = logoImage(64).convertToFormat(QImage::Format_RGBA8888);
    QCOMPARE(image.pixelColor(32, 20), mark.pixelColor(32, 20));
    QCOMPARE(image.pixelColor(10, 58), mark.pixelColor(10, 58));
}

void TestDesktopPresence::markupIsEscapedOnlyWhereRead_data() {
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    // The ampersand is escaped once: a tag becomes "&lt;b&gt;" and not "&amp;lt;b&amp;gt;", which
    // would show the entities as text.
    QTest::newRow("reads markup") << QStringList{"body", "body-markup"}
                                  << "&lt;b&gt;жирный&lt;/b&gt; &amp; &lt;img src=x&gt;";
    QTest::newRow("plain text") << QStringList{"body"} << "<b>жирный</b> & <img src=x>";
}

void TestDesktopPresence::markupIsEscapedOnlyWhereRead() {
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    NotificationStandIn service(_address, capabilities);
    QVERIFY(service.registered());
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    // notify() runs before the capabilities are known, so the choice between raw and escaped text
    // has to wait for the service's answer.
    notifier.notify(kChat, "Аня", "<b>жирный</b> & <img src=x>");
    QTRY_COMPARE(service.shown().size(), 1);
    QCOMPARE(service.shown().first().body, body);
}

void TestDesktopPresence::oneNotificationPerChatReplaced() {
    NotificationStandIn service(_address, {"actions", "body"});
    QVERIFY(service.registered());
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    // Before the service has answered anything: the chat's latest message only.
    notifier.notify(kChat, "Аня", "раз");
    // Takes the place of "раз" while both are still waiting, so three calls end in two
    // notifications.
    notifier.notify(kChat, "Аня", "два");
    notifier.notify("g1", "Борис", "в группе");
    QTRY_COMPARE(service.shown().size(), 2);
    QCOMPARE(service.shown().at(0).body, QStringLiteral("два"));
    QCOMPARE(service.shown().at(0).replacesId, 0u);
    QCOMPARE(service.shown().at(1).body, QStringLiteral("в группе"));
    QCOMPARE(service.shown().at(1).replacesId, 0u);
    // Kept for later: a replacement for this chat must name this id.
    const uint first = service.shown().at(0).id;
    QVERIFY(first != service.shown().at(1).id);
    // A new chat's first message goes at once; its second, sent while the first is on its
    // way, replaces it once the service has named it.
    notifier.notify("g2", "Вера", "раз");
    notifier.notify("g2", "Вера", "два");
    QTRY_COMPARE(service.shown().size(), 4);
    QCOMPARE(service.shown().at(2).body, QStringLiteral("раз"));
    QCOMPARE(service.shown().at(2).replacesId, 0u);
    QCOMPARE(service.shown().at(3).body, QStringLiteral("два"));
    // The second message could not be sent until the first one's id was known. It then names that
    // id, so one notification remains for "g2".
    QCOMPARE(service.shown().at(3).replacesId, service.shown().at(2).id);
    // By now the service's earlier answers are in: the first chat's next one replaces its own.
    notifier.notify(kChat, "Аня", "три");
    QTRY_COMPARE(service.shown().size(), 5);
    QCOMPARE(service.shown().at(4).body, QStringLiteral("три"));
    QCOMPARE(service.shown().at(4).replacesId, first);
    // Dismissed on the desktop: the next message makes a new one.
    service.dismiss(first);
    // The close signal has to reach the notifier before the next message, and no visible state
    // tells when it has. Without the pause, the next call could still name the dismissed id.
    QTest::qWait(200);
    notifier.notify(kChat, "Аня", "четыре");
    QTRY_COMPARE(service.shown().size(), 6);
    QCOMPARE(service.shown().at(5).replacesId, 0u);
    QVERIFY(service.shown().at(5).id != first);
}

void TestDesktopPresence::clickOpensOnlyOwnNotifications() {
    NotificationStandIn service(_address, {"actions", "body"});
    QVERIFY(service.registered());
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    QSignalSpy opened(&notifier, &DesktopNotifier::chatActivated);
    notifier.notify(kChat, "Аня", "привет");
    notifier.notify("g1", "Борис", "в группе");
    QTRY_COMPARE(service.shown().size(), 2);
    // Another application's notification, and another action of ours: nothing opens.
    service.click(service.shown().at(1).id + 100);
    // The id is ours but the action is not "default", so this must be ignored just like the
    // unknown id above.
    service.invoke(service.shown().at(0).id, "other");
    service.click(service.shown().at(1).id);
    // Signals from one sender arrive in order, so by now the two earlier ones have been handled. A
    // single opening, for "g1", shows that they opened nothing.
    QTRY_COMPARE(opened.size(), 1);
    QCOMPARE(opened.first().first().toString(), QStringLiteral("g1"));
    service.click(service.shown().at(0).id);
    QTRY_COMPARE(opened.size(), 2);
    QCOMPARE(opened.last().first().toString(), kChat);
}

void TestDesktopPresence::withdrawTakesTheNotificationDown() {
    NotificationStandIn service(_address, {"actions", "body"});
    QVERIFY(service.registered());
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    notifier.notify(kChat, "Аня", "привет");
    QTRY_COMPARE(service.shown().size(), 1);
    // Its id is already known here, so the close request can go out directly.
    notifier.withdraw(kChat);
    QTRY_COMPARE(service.closed(), QList<uint>{service.shown().first().id});
    // Withdrawn while its call is on the way: closed once the service names it.
    notifier.notify("g1", "Борис", "в группе");
    // The id is not known yet, so the withdrawal has to be remembered until the service answers.
    notifier.withdraw("g1");
    QTRY_COMPARE(service.closed().size(), 2);
    // The message was still shown before it was closed: withdrawing does not cancel a call already
    // sent.
    QCOMPARE(service.shown().size(), 2);
    QCOMPARE(service.closed().last(), service.shown().last().id);
    notifier.notify(kChat, "Аня", "снова");
    QTRY_COMPARE(service.shown().size(), 3);
    // A withdrawn chat has forgotten its old id, so its next message starts afresh and does not
    // name a closed notification.
    QCOMPARE(service.shown().last().replacesId, 0u);
}

void TestDesktopPresence::withoutServiceNothingIsShownOrHeld() {
    // No bus at all.
    DesktopNotifier unplugged(QDBusConnection(QStringLiteral("no such connection")));
    // A connection under an unknown name is simply not connected, and both calls must return
    // quietly on it.
    unplugged.notify(kChat, "Аня", "привет");
    unplugged.withdraw(kChat);
    // A bus without the service: nothing waits, and nothing is kept for later.
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    notifier.notify(kChat, "Аня", "никто не покажет");
    bool loopRan = false;
    // Fires on the first turn of the event loop, which would be held up if notify() waited for its
    // reply.
    QTimer::singleShot(0, [&] { loopRan = true; });
    QTRY_VERIFY(loopRan);
    // Lets the failed question come back before a service appears, so the first message counts as
    // dropped and not as waiting.
    QTest::qWait(200);
    NotificationStandIn service(_address, {"actions", "body"});
    QVERIFY(service.registered());
    // The notifier hears the name come on the bus and asks the newcomer at once.
    QTRY_VERIFY(notifier.available());
    // If the earlier message had been kept, it would show up as a second notification or in place
    // of this one.
    notifier.notify("g1", "Борис", "теперь видно");
    QTRY_COMPARE(service.shown().size(), 1);
    // Leaves time for a stray extra notification before the count is checked again.
    QTest::qWait(100);
    QCOMPARE(service.shown().size(), 1);
    QCOMPARE(service.shown().first().body, QStringLiteral("теперь видно"));
    // A service that came after the notifier is heard all the same.
    QSignalSpy opened(&notifier, &DesktopNotifier::chatActivated);
    service.click(service.shown().first().id);
    QTRY_COMPARE(opened.size(), 1);
    QCOMPARE(opened.first().first().toString(), QStringLiteral("g1"));
}

void TestDesktopPresence::withoutServiceAFloodAsksOnce() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    BusMonitor monitor(_address);
    // Synchronises before counting, so calls already sent on this connection are not missed.
    QVERIFY(monitor.sync(bus));
    DesktopNotifier notifier(bus);
    // Messages into many chats, a few milliseconds apart, as a busy evening brings them.
    for (int i = 0; i < 40; ++i) {
        // Different chats, so the single question cannot be explained by messages of one chat
        // replacing each other.
        notifier.notify(QStringLiteral("g%1").arg(i), "Борис", "сообщение");
        QTest::qWait(5);
    }
    QVERIFY(monitor.sync(bus));
    QCOMPARE(monitor.calls("GetCapabilities"), 1);
    // With no service to answer, not one of the 40 messages is sent on.
    QCOMPARE(monitor.calls("Notify"), 0);
    QVERIFY(!notifier.available());
    // After a while it asks again with the next message: a service may start on demand.
    DesktopNotifier later(bus, nullptr, std::chrono::milliseconds(100));
    later.notify("g1", "Борис", "раз");
    QVERIFY(monitor.sync(bus));
    // One from the first notifier and one from this one, whose first message asks straight away.
    QCOMPARE(monitor.calls("GetCapabilities"), 2);
    // The whole comma expression is run again at every poll: it sends a message, synchronises and
    // counts. Messages within the pause leave the count at 2, and the first one after it brings
    // the third question.
    QTRY_VERIFY_WITH_TIMEOUT((later.notify("g1", "Борис", "ещё"),
                              monitor.sync(bus) && monitor.calls("GetCapabilities") == 3),
                             5000);
}

void TestDesktopPresence::policy_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("shown"); // "" for none
    QTest::addColumn<bool>("alerts");
    QTest::newRow("friend, window elsewhere") << "a3" << false << "" << true;
    QTest::newRow("friend, another chat shown") << "a3" << true << "g1" << true;
    // The one row where a friend's message stays silent: it takes both an active window and this
    // very chat on show. The rows around it change one of the two.
    QTest::newRow("friend, chat shown in active window") << "a3" << true << kChat << false;
    QTest::newRow("friend, chat shown, window inactive") << "a3" << false << kChat << true;
    // Nothing but the sender rules this one out, as the window is inactive and no chat is shown.
    QTest::newRow("own message from another client") << "m5" << false << "" << false;
}

void TestDesktopPresence::policy() {
    QFETCH(QString, sender);
    QFETCH(bool, active);
    QFETCH(QString, shown);
    QFETCH(bool, alerts);
    // An empty `shown` leaves the optional unset, which means no chat on screen and is not the
    // same as a chat with an empty id.
    AlertPolicy::Situation situation{"m5", active, std::nullopt};
    if (!shown.isEmpty())
        situation.shownChatId = shown;
    QCOMPARE(AlertPolicy::alerts(from(sender, kChat, "привет"), situation), alerts);
    // Signed out, nothing alerts.
    situation.myId.clear();
    // Checked for each row, so even the situations that alerted above fall silent without a user
    // id.
    QVERIFY(!AlertPolicy::alerts(from(sender, kChat, "привет"), situation));
}

void TestDesktopPresence::appAlertsAndClickOpensTheChat() {
    NotificationStandIn service(_address, {"actions", "body"});
    QVERIFY(service.registered());
    App app;
    QVERIFY(app.ready());
    // The user's own message, sent from another client, must not alert. It goes first, so the
    // friend's text being first on the service shows that it was dropped.
    app.root->alert(from("m5", kChat, "моё с телефона"));
    app.root->alert(from("a3", kChat, "привет\nвторая строка"));
    QTRY_COMPARE(service.shown().size(), 1);
    // The title is the sender's "username", while the opened chat below is named by the "name"
    // field, "anya".
    QCOMPARE(service.shown().first().summary, QStringLiteral("Аня"));
    QCOMPARE(service.shown().first().body, QStringLiteral("привет"));
    // The user is in another window; the click brings ours up with the chat open.
    QWidget elsewhere;
    // Our window has to lose the focus first; otherwise the later check that the click activates
    // it would pass without the click doing anything.
    QVERIFY(app.goElsewhere(elsewhere));
    service.click(service.shown().first().id);
    QTRY_COMPARE(app.home()->openChatId(), std::optional<QString>(kChat));
    QCOMPARE(app.home()->openChatName(), std::optional<QString>("anya"));
    QVERIFY(app.home()->openChatPrivate());
    QTRY_VERIFY(app.root->isActiveWindow());
    QVERIFY(app.home()->chatScreen() && app.home()->chatScreen()->isVisible());
    // Seen: the notification goes.
    QTRY_COMPARE(service.closed(), QList<uint>{service.shown().first().id});
    // A server's channel opens by its id alone.
    app.root->alert(from("a3", "g1", "в клубе"));
    // The window is active now, but another chat is open, so this message still alerts.
    QTRY_COMPARE(service.shown().size(), 2);
    service.click(service.shown().last().id);
    QTRY_COMPARE(app.home()->openChatId(), std::optional<QString>("g1"));
    QVERIFY(!app.home()->openChatPrivate());
}

void TestDesktopPresence::appAlertsNotForTheChatBeingRead() {
    NotificationStandIn service(_address, {"actions", "body"});
    QVERIFY(service.registered());
    App app;
    QVERIFY(app.ready());
    // The friends list holds one entry, "a3", so a click in the middle of row 0 opens the private
    // chat.
    QListView* friends = app.home()->rail()->friendsView();
    QTest::mouseClick(friends->viewport(), Qt::LeftButton, {},
                      friends->visualRect(friends->model()->index(0, 0)).center());
    // Alerts go by the chat shown at that moment, so the test waits for it to be on screen before
    // sending messages.
    QTRY_COMPARE(app.home()->shownChatId(), std::optional<QString>(kChat));
    app.root->alert(from("a3", kChat, "ты это читаешь"));
    app.root->alert(from("a3", "g1", "а это в другом чате"));
    // Both messages go out in order and one notification appears with the second text, so the
    // first was held back.
    QTRY_COMPARE(service.shown().size(), 1);
    QCOMPARE(service.shown().first().body, QStringLiteral("а это в другом чате"));
}

void TestDesktopPresence::trayCountChanges() {
    DockStandIn dock(_address);
    QVERIFY(dock.listening);
    App app;
    AppTray& tray = app.root->desktop().tray();
    const QPoint corner(28, 28); // inside the badge at 32 pixels
    // No badge at a count of zero, which gives the later colour checks something to differ from.
    QVERIFY(!near(tray.icon().icon().pixmap(32).toImage().pixelColor(corner), QColor(0xEF4444)));
    QCOMPARE(tray.icon().toolTip(), QStringLiteral("vesk-chat"));

    app.root->setUnreadTotal(3);
    // Read without waiting: the first change after a quiet time reaches the tray at once.
    const QImage three = tray.icon().icon().pixmap(32).toImage();
    QVERIFY(near(three.pixelColor(corner), QColor(0xEF4444)));
    QCOMPARE(tray.icon().toolTip(), QStringLiteral("vesk-chat: 3 непрочитанных"));
    QTRY_COMPARE(dock.updates.size(), 1);
    QCOMPARE(dock.updates.at(0).appUri, QStringLiteral("application://" VESK_APP_ID ".desktop"));
    QCOMPARE(dock.updates.at(0).properties.value("count").toLongLong(), 3);
    // Docks read the count as a 64-bit integer ("x") and the switch as a boolean.
    QCOMPARE(dock.updates.at(0).properties.value("count").metaType(),
             QMetaType::fromType<qlonglong>());
    QCOMPARE(dock.updates.at(0).properties.value("count-visible").metaType(),
             QMetaType::fromType<bool>());
    // A separate switch decides whether the dock shows the number; it turns false below when the
    // count is 0.
    QCOMPARE(dock.updates.at(0).properties.value("count-visible").toBool(), true);

    // Another count, soon after: other digits, once the gap has passed.
    app.root->setUnreadTotal(4);
    // This count falls within the gap after the first, so it is held back for a moment and then
    // sent.
    QTRY_COMPARE(dock.updates.size(), 2);
    QCOMPARE(dock.updates.at(1).properties.value("count").toLongLong(), 4);
    QVERIFY(tray.icon().icon().pixmap(32).toImage() != three);
    // A burst shows as its last count, and a count shown already sends nothing.
    for (const int count : {5, 6, 7, 0, 0})
        app.root->setUnreadTotal(count);
    // Five calls give one update. The values 5 to 7 are overtaken within the gap, and the last
    // one, 0, is what gets sent.
    QTRY_COMPARE(dock.updates.size(), 3);
    QCOMPARE(dock.updates.at(2).properties.value("count").toLongLong(), 0);
    QCOMPARE(dock.updates.at(2).properties.value("count-visible").toBool(), false);
    QVERIFY(!near(tray.icon().icon().pixmap(32).toImage().pixelColor(corner), QColor(0xEF4444)));
    QCOMPARE(tray.icon().toolTip(), QStringLiteral("vesk-chat"));
    app.root->setUnreadTotal(0);
    // Waits for two gaps, so a delayed update would have come by now; the count stays at 3 updates
    // because 0 was already shown.
    QTest::qWait(2 * DesktopPresence::kGap.count());
    QCOMPARE(dock.updates.size(), 3);
    // Counts above two digits are shortened so that they fit the badge.
    QCOMPARE(tray_picture::badgeText(100), QStringLiteral("99+"));
}

void TestDesktopPresence::trayMenuOpensAndQuits() {
    App app;
    QVERIFY(app.ready());
    QMenu& menu = app.root->desktop().tray().menu();
    QStringList labels;
    for (const QAction* a : menu.actions())
        labels << a->text();
    // The order matters as well as the text, since the tests pick the entries by position: 0 opens
    // and 1 quits.
    QCOMPARE(labels, (QStringList{"Открыть", "Выйти"}));
    // A click on the icon, then "Открыть": each brings the window up.
    QWidget elsewhere;
    QVERIFY(app.goElsewhere(elsewhere));
    // Stands for a click on the tray icon, so the test does not depend on a real tray.
    Q_EMIT app.root->desktop().tray().icon().activated(QSystemTrayIcon::Trigger);
    QTRY_VERIFY(app.root->isActiveWindow());
    // The focus is moved away again; after the first click our window is active, and the menu
    // check would prove nothing.
    QVERIFY(app.goElsewhere(elsewhere));
    menu.actions().at(0)->trigger();
    QTRY_VERIFY(app.root->isActiveWindow());
}

void TestDesktopPresence::quitEndsTheApp_data() {
    QTest::addColumn<bool>("fromTray");
    QTest::newRow("tray menu") << true;
    // Closing the window must end the program too: the tray icon does not keep it running.
    QTest::newRow("window closed, tray present") << false;
}

void TestDesktopPresence::quitEndsTheApp() {
    QFETCH(bool, fromTray);
    App app;
    QVERIFY(app.ready());
    // Inside the application's own loop, which ends when the last window has closed.
    QTimer::singleShot(0, app.root.get(), [&] {
        // Runs once exec() has started, as quitting before the loop runs would have no effect. The
        // captured locals are still alive because exec() returns in this same function.
        if (fromTray)
            app.root->desktop().tray().menu().actions().at(1)->trigger();
        else
            app.root->close();
    });
    // A safety stop: if the application does not end by itself within 10 seconds, the loop leaves
    // with code 2 and the comparison with 0 fails instead of hanging.
    QTimer stuck;
    stuck.setSingleShot(true);
    connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    stuck.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!app.root->isVisible());
}

int main(int argc, char** argv) {
    // Starts the tests on a session bus of their own, so they do not mix with the notification
    // service or dock of the desktop they run on.
    return runOnPrivateSessionBus<TestDesktopPresence>(argc, argv);
}

#include "tst_desktop_presence.moc"
