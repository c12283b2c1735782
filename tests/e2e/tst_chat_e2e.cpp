/*
 * Puts two signed-in users, each with a chat screen in a window of their own, on one real server
 * process and checks that what one does shows up for the other. The accounts, their friendship and
 * a shared group are made once and used by all tests, so the setup has to succeed first. Messages
 * stay on the server between tests, which is why each scenario talks in a conversation of its own.
 * Actions go in through the widgets, and results are read back from the message models as lines of
 * text.
 */
#include "app/app_scope.h"
#include "app/app_setup.h"
#include "app/navigator.h"
#include "screens/chat/message_delegate.h"
#include "screens/chat/message_input.h"
#include "screens/chat/message_list_model.h"
#include "screens/chat/message_list_view.h"
#include "screens/chat_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "services/chat_service.h"
#include "services/database_service.h"
#include "services/update_state.h"
#include "services/web_socket_channel.h"
#include "services/ws_client.h"
#include "support/client_fixture.h"
#include "support/memory_token_store.h"
#include "support/server_process.h"
#include "support/ui_find.h"
#include "theme/app_theme.h"
#include "widgets/bottom_sheet.h"

#include <QContextMenuEvent>
#include <QTest>
#include <QVBoxLayout>

namespace {

// One signed-in user of the client with a conversation open in its own window.
struct Client : ServiceLink, ClientObjects {
    // As a member it is destroyed before the base classes, and the chat screen, its child, goes
    // with it while the scope and the ApiClient still exist.
    QWidget window;
    // Becomes null by itself when the screen is deleted, so deleting it again, or before the first
    // open, does nothing.
    QPointer<ChatScreen> screen;

    // ServiceLink is the first base, so its api is ready when ClientObjects is built from it.
    explicit Client(const QString& origin) : ServiceLink(origin), ClientObjects(api) {
        window.resize(700, 600);
        new QVBoxLayout(&window);
    }

    QString signUp(const QString& name, const QString& nickname) {
        return QCoro::waitFor(
                   auth.registerUser(name + "@example.com", name, "secret-pass-1", nickname))
            .id;
    }

    bool open(const QString& chatId, const QString& title, bool isPrivate) {
        // The old screen goes first, so the window holds one conversation at a time and the search
        // for a socket below cannot find an earlier one.
        delete screen;
        screen = new ChatScreen(
            scope, chatId, title, isPrivate, [] {}, &window);
        window.layout()->addWidget(screen);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        // Joined once the socket is up and the join frame has had time to arrive.
        const bool connected = QTest::qWaitFor([this] {
            // Looked up afresh on every try, since the channel need not exist yet when the screen
            // has just been made.
            auto* socket = screen->findChild<WebSocketChannel*>();
            return socket && socket->state() == QAbstractSocket::ConnectedState;
        });
        QTest::qWait(200);
        return connected;
    }

    // One line per message, such as "Ваня: Привет! (на Вера: Привет, Ваня)" for an answer, with "
    // ~" at the end when it was edited. Sender, text, quote and edit mark are thus all covered by
    // comparing lists of strings.
    QStringList texts() const {
        QStringList out;
        for (const MessageModel& m : screen->model()->messages()) {
            QString line = m.senderName + ": " + m.text;
            if (m.replyTo)
                line += " (на " + m.replyTo->user + ": " + m.replyTo->text + ")";
            if (m.edited)
                line += " ~";
            out << line;
        }
        return out;
    }

    void send(const QString& text) {
        // Typing adds to what the field already holds, so a caller that edits a message clears it
        // beforehand.
        screen->input()->setFocus();
        ui::typeText(screen->input(), text);
        QTest::mouseClick(ui::button(screen, "Отправить"), Qt::LeftButton);
    }

    // Opens the action sheet of the message `text` with a right click and chooses `entry`.
    void act(const QString& text, const QString& entry) {
        MessageListView* list = screen->listView();
        const MessageListModel* model = screen->model();
        int row = -1;
        for (int i = 0; i < model->rowCount(); ++i) {
            // The model also has rows that are not messages, so the kind is tested before the
            // message is read. The loop does not stop at a hit: with equal texts the last one is
            // taken.
            if (model->row(i).kind == MessageListModel::RowKind::Message &&
                model->messageAt(i).text == text)
                row = i;
        }
        // A failed check returns from this helper only; the test function runs on to its own next
        // check.
        QVERIFY2(row >= 0, qPrintable(text));
        const QModelIndex index = model->index(row);
        // Scrolling comes before the rectangle is taken, because visualRect depends on the scroll
        // position.
        list->scrollTo(index);
        const QPoint centre = list->delegate()->bubbleRect(index, list->visualRect(index)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, centre,
                                list->viewport()->mapToGlobal(centre));
        // The event is handled before sendEvent returns, so the sheet is expected at once, without
        // waiting.
        QApplication::sendEvent(list->viewport(), &event);
        BottomSheet* sheet = BottomSheet::current(&window);
        QVERIFY(sheet);
        QAbstractButton* button = ui::button(sheet, entry);
        QVERIFY2(button, qPrintable(entry));
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

} // namespace

class TestChatE2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        setupApplication();
        _server = std::make_unique<ServerProcess>();
        // If the server does not start, its log becomes the failure message.
        QVERIFY2(_server->start(), _server->log().constData());
        _vera = std::make_unique<Client>(_server->origin());
        _ivan = std::make_unique<Client>(_server->origin());
        _veraId = _vera->signUp("vera", "Вера");
        _ivanId = _ivan->signUp("ivan", "Ваня");
        QVERIFY(!_veraId.isEmpty() && !_ivanId.isEmpty());
        // Friends, and one server with both as members.
        QCoro::waitFor(_vera->db.sendFriendRequest(_ivanId));
        // The request is read from the receiving side, because its id is needed to accept it. The
        // check below guards the call to first().
        const auto requests = QCoro::waitFor(_ivan->db.getFriendRequests());
        QVERIFY(!requests.isEmpty());
        QCoro::waitFor(_ivan->db.respondToRequest(requests.first().id.value_or(QString()), true));
        _groupId = QCoro::waitFor(_vera->db.createGroup("Клуб", {_veraId, _ivanId}));
        QVERIFY(!_groupId.isEmpty());
    }

    void talkLive_data() {
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("private chat") << true;
        QTest::newRow("server channel") << false;
    }
    void talkLive() {
        QFETCH(bool, isPrivate);
        // The smaller id goes first, so both users arrive at the same conversation: ids "b" and
        // "a" give "a_b" whoever opens it.
        const QString chatId =
            isPrivate ? (qMin(_veraId, _ivanId) + "_" + qMax(_veraId, _ivanId)) : _groupId;
        QVERIFY(_vera->open(chatId, isPrivate ? "Ваня" : "Общий", isPrivate));
        // Both screens are open before anything is sent, so the messages below have to arrive live
        // and not with the first load.
        QVERIFY(_ivan->open(chatId, isPrivate ? "Вера" : "Общий", isPrivate));
        Client& vera = *_vera;
        Client& ivan = *_ivan;

        vera.send("Привет, Ваня");
        QStringList expected{"Вера: Привет, Ваня"};
        QTRY_COMPARE(vera.texts(), expected);
        QTRY_COMPARE(ivan.texts(), expected);
        QTRY_COMPARE(vera.screen->input()->toPlainText(), "");

        ivan.act("Привет, Ваня", "Ответить");
        // The answer must be registered before the text is sent, or the message would go out
        // without its quote.
        QTRY_VERIFY(ivan.screen->replyingTo());
        ivan.send("Привет!");
        expected << "Ваня: Привет! (на Вера: Привет, Ваня)";
        QTRY_COMPARE(ivan.texts(), expected);
        QTRY_COMPARE(vera.texts(), expected);

        vera.act("Привет, Ваня", "Редактировать");
        QTRY_COMPARE(vera.screen->input()->toPlainText(), "Привет, Ваня");
        // Editing puts the old text in the field; without clearing it the new text would be added
        // to the old.
        vera.screen->input()->clear();
        vera.send("Привет всем");
        // Only the first line changes: the answer keeps quoting the text as it was when it was
        // written.
        expected[0] = "Вера: Привет всем ~";
        QTRY_COMPARE(vera.texts(), expected);
        QTRY_COMPARE(ivan.texts(), expected);

        ivan.act("Привет!", "Удалить");
        expected.removeLast();
        QTRY_COMPARE(ivan.texts(), expected);
        QTRY_COMPARE(vera.texts(), expected);

        // Another's message offers no edit or delete, and the service refuses them anyway.
        MessageListView* list = ivan.screen->listView();
        // One message is left by now, at row 1, as rows of other kinds are counted too.
        const QModelIndex index = ivan.screen->model()->index(1);
        const QPoint centre = list->delegate()->bubbleRect(index, list->visualRect(index)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, centre,
                                list->viewport()->mapToGlobal(centre));
        QApplication::sendEvent(list->viewport(), &event);
        QVERIFY(BottomSheet::current(&ivan.window));
        QVERIFY(!ui::button(BottomSheet::current(&ivan.window), "Удалить"));
        BottomSheet::current(&ivan.window)->finish(-1);

        // Reopening reads the same conversation back from the service.
        QVERIFY(ivan.open(chatId, "Общий", isPrivate));
        QTRY_COMPARE(ivan.texts(), expected);
    }

    // A search in a long chat is answered by the service: only the matches come, the
    // newest page first and the older ones after it, while the conversation keeps just its
    // first page; a new match posted meanwhile joins them, and closing the search shows
    // the conversation again.
    void searchIsAnsweredByTheService() {
        // A group of its own keeps these many messages out of the conversations of the other test.
        const QString group = QCoro::waitFor(_vera->db.createGroup("Архив", {_veraId, _ivanId}));
        QVERIFY(!group.isEmpty());
        ChatService posts(_ivan->api);
        QStringList matches;
        // Multiples of 50 below 260 are 0, 50, 100, 150, 200 and 250, so there are six matches.
        // Each post is awaited before the next, which fixes their order.
        for (int i = 0; i < 260; ++i) {
            const QString text = i % 50 == 0 ? QStringLiteral("Находка %1").arg(i)
                                             : QStringLiteral("слово %1").arg(i);
            QVERIFY(QCoro::waitFor(posts.send(group, std::nullopt, std::nullopt, text, "Ваня")));
            if (i % 50 == 0)
                matches << "Ваня: " + text;
        }
        Client& vera = *_vera;
        delete vera.screen;
        // Built here and not through open, because this screen takes its own sizes: 20 is the
        // first page of the conversation and 4 a page of search results.
        vera.screen = new ChatScreen(vera.scope, group, "Общий", false, [] {}, &vera.window, {},
                                     {20, 50, 100, 4});
        vera.window.layout()->addWidget(vera.screen);
        vera.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&vera.window));
        // The newest 20 of 260 are numbers 240 to 259, so "Находка 250" is the only match already
        // loaded. The other five can come only from the service.
        QTRY_COMPARE(vera.screen->model()->messageCount(), 20);
        QTRY_VERIFY(vera.screen->findChild<WebSocketChannel*>() &&
                    vera.screen->findChild<WebSocketChannel*>()->state() ==
                        QAbstractSocket::ConnectedState);
        QTest::qWait(200); // the join on its way

        QTest::mouseClick(ui::button(vera.screen, "Поиск"), Qt::LeftButton);
        // Part of a word in capitals, so the search has to match inside words and ignore case in
        // Cyrillic.
        ui::typeText(ui::field(vera.screen, "Поиск..."), "НАХОД");
        const auto shown = [&] {
            QStringList out;
            // Read from the model on display, which during a search is not the conversation's own.
            const MessageListModel* m = vera.screen->shownModel();
            for (int row = 0; row < m->rowCount(); ++row) {
                if (m->row(row).kind == MessageListModel::RowKind::Message)
                    out << m->messageAt(row).senderName + ": " + m->messageAt(row).text;
            }
            return out;
        };
        // Four a page: the newest four, then, the list being too short to scroll, the rest.
        QTRY_COMPARE(shown(), matches);
        QVERIFY(vera.screen->shownModel() != vera.screen->model());
        // Fetching older matches must not have pulled older pages into the conversation.
        QCOMPARE(vera.screen->model()->messageCount(), 20);

        QVERIFY(QCoro::waitFor(
            posts.send(group, std::nullopt, std::nullopt, "ещё одна находка", "Ваня")));
        QVERIFY(QCoro::waitFor(posts.send(group, std::nullopt, std::nullopt, "мимо", "Ваня")));
        // Posted second, so once it is in the conversation the match before it has arrived too,
        // and the results can be checked for having taken only that one.
        QTRY_COMPARE(vera.screen->model()->messages().last().text, "мимо");
        QTRY_COMPARE(shown(), matches + QStringList{"Ваня: ещё одна находка"});

        QTest::mouseClick(ui::button(vera.screen, "Закрыть поиск"), Qt::LeftButton);
        QCOMPARE(vera.screen->shownModel(), vera.screen->model());
        // The first 20 lines are the page loaded at the start; both new posts were added after it
        // while the search was open.
        QCOMPARE(vera.texts().mid(20), (QStringList{"Ваня: ещё одна находка", "Ваня: мимо"}));
    }

private:
    // Declared before the clients and so destroyed after them: they go away while the server is
    // still running.
    std::unique_ptr<ServerProcess> _server;
    std::unique_ptr<Client> _vera;
    std::unique_ptr<Client> _ivan;
    QString _veraId;
    QString _ivanId;
    QString _groupId;
};

QTEST_MAIN(TestChatE2e)
#include "tst_chat_e2e.moc"
