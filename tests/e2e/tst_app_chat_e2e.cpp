// The conversation as a user reaches it in the running application: sign in through the
// login screen, pick the chat on the home screen, then act on messages with real clicks
// and keys, each delivered inside a running event loop as the application's own loop
// delivers them. Every effect is checked on the service too.
#include "app/app_setup.h"
#include "app/navigator.h"
#include "app/vesk_app.h"
#include "screens/chat/message_delegate.h"
#include "screens/chat/message_input.h"
#include "screens/chat/message_list_model.h"
#include "screens/chat/message_list_view.h"
#include "screens/chat_screen.h"
#include "screens/home/channel_list.h"
#include "screens/home/home_rail.h"
#include "screens/home/rail_button.h"
#include "screens/home_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "services/chat_service.h"
#include "services/database_service.h"
#include "services/web_socket_channel.h"
#include "services/ws_client.h"
#include "support/blocking_http.h"
#include "support/client_fixture.h"
#include "support/memory_token_store.h"
#include "support/server_process.h"
#include "support/ui_find.h"
#include "widgets/bottom_sheet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

namespace {

constexpr int kWait = 10000;
const QString kPassword = QStringLiteral("long password 1");

// A user of the service reached over REST only: the other side of the conversation.
struct Account : ServiceLink {
    AuthService auth{api};
    DatabaseService db{api};
    ChatService chat{api};

    Account(const QString& origin, const QString& login, const QString& nickname)
        : ServiceLink(origin) {
        QCoro::waitFor(auth.registerUser(login + "@example.com", login, kPassword, nickname));
    }
    QString id() const { return auth.user()->id; }
    // The conversation as the service stores it: "sender: text", edited ones marked "~".
    QStringList stored(const QString& chatId, bool isPrivate) {
        QStringList out;
        const auto messages = QCoro::waitFor(chat.getMessages(
            chatId, isPrivate ? QStringLiteral("private") : QStringLiteral("group")));
        for (const MessageModel& m : messages)
            out << m.senderName + ": " + m.text + (m.edited ? " ~" : "");
        return out;
    }
};

} // namespace

class TestAppChatE2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void actionsOnMessages_data();
    void actionsOnMessages();
    void ownMessageShowsWithoutConnection();
    void emptyClipboardPasteIsHarmless();
    void healsAfterServiceRestart();

private:
    // Signs Вера in through the login screen and waits for her home screen.
    void signIn();
    HomeScreen* home() const { return qobject_cast<HomeScreen*>(_app->navigator().pageAt(0)); }
    ChatScreen* chat() const { return home() ? home()->chatScreen() : nullptr; }
    // True once the conversation is open and joined.
    bool openChat(bool isPrivate);
    // Right click on the bubble of `text`, then a click on `entry` of the sheet.
    void act(const QString& text, const QString& entry);
    void send(const QString& text);
    QStringList shown() const;

    std::unique_ptr<ServerProcess> _server;
    std::unique_ptr<Account> _vera;
    std::unique_ptr<Account> _ivan;
    QString _groupId;
    MemoryTokenStore _store;
    std::unique_ptr<ApiClient> _api;
    std::unique_ptr<AuthService> _auth;
    std::unique_ptr<VeskApp> _app;
};

void TestAppChatE2e::initTestCase() {
    setupApplication();
    _server = std::make_unique<ServerProcess>();
    QVERIFY2(_server->start(), _server->log().constData());
    _vera = std::make_unique<Account>(_server->origin(), "vera", "Вера");
    _ivan = std::make_unique<Account>(_server->origin(), "ivan", "Ваня");
    QCoro::waitFor(_vera->db.sendFriendRequest(_ivan->id()));
    const auto requests = QCoro::waitFor(_ivan->db.getFriendRequests());
    QCOMPARE(requests.size(), 1);
    QCoro::waitFor(_ivan->db.respondToRequest(requests.first().id.value_or(QString()), true));
    _groupId = QCoro::waitFor(_vera->db.createGroup("Клуб", {_vera->id(), _ivan->id()}));
    QVERIFY(!_groupId.isEmpty());
    signIn();
}

void TestAppChatE2e::signIn() {
    _api = std::make_unique<ApiClient>(_server->origin(), &_store);
    _auth = std::make_unique<AuthService>(*_api);
    QCoro::waitFor(_auth->init());
    _app = std::make_unique<VeskApp>(*_auth);
    _app->resize(1000, 700);
    _app->show();
    _app->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(_app.get()));
    QWidget* login = _app->navigator().top();
    QLineEdit* email = ui::field(login, "Email");
    QLineEdit* password = ui::field(login, "Пароль");
    QVERIFY(email && password);
    email->setFocus();
    ui::typeText(email, "vera@example.com");
    password->setFocus();
    ui::typeText(password, kPassword);
    ui::clickInLoop(ui::button(login, "Войти"));
    QTRY_VERIFY_WITH_TIMEOUT(home() && !home()->loading(), kWait);
    QCOMPARE(_app->navigator().depth(), 1);
}

bool TestAppChatE2e::openChat(bool isPrivate) {
    if (isPrivate) {
        QListView* friends = home()->rail()->friendsView();
        const QModelIndex first = friends->model()->index(0, 0);
        if (!first.isValid())
            return false;
        ui::clickInLoop(friends->viewport(), friends->visualRect(first).center());
    } else {
        if (home()->rail()->groupButtons().isEmpty())
            return false;
        ui::clickInLoop(home()->rail()->groupButtons().first());
        ui::clickInLoop(ui::button(home()->channelList(), "общий"));
    }
    // Joined once the socket is up and the join frame has had time to arrive.
    const bool joined = QTest::qWaitFor(
        [this] {
            auto* socket =
                chat() && chat()->isVisible() ? chat()->findChild<WebSocketChannel*>() : nullptr;
            return socket && socket->state() == QAbstractSocket::ConnectedState;
        },
        kWait);
    QTest::qWait(200);
    return joined;
}

void TestAppChatE2e::act(const QString& text, const QString& entry) {
    MessageListView* list = chat()->listView();
    const MessageListModel* model = chat()->model();
    int row = -1;
    for (int i = 0; i < model->rowCount(); ++i) {
        if (model->row(i).kind == MessageListModel::RowKind::Message &&
            model->messageAt(i).text == text)
            row = i;
    }
    QVERIFY2(row >= 0, qPrintable(text));
    list->scrollTo(model->index(row));
    const QModelIndex index = model->index(row);
    const QPoint centre = list->delegate()->bubbleRect(index, list->visualRect(index)).center();
    ui::clickInLoop(list->viewport(), centre, Qt::RightButton);
    BottomSheet* sheet = nullptr;
    QTRY_VERIFY((sheet = BottomSheet::current(_app.get())));
    QTest::qWait(BottomSheet::kRiseMs + 50); // a user clicks once it has risen
    QAbstractButton* button = ui::button(sheet, entry);
    QVERIFY2(button, qPrintable(entry));
    ui::clickInLoop(button);
    QTRY_VERIFY(!BottomSheet::current(_app.get()));
}

void TestAppChatE2e::send(const QString& text) {
    chat()->input()->setFocus();
    ui::typeText(chat()->input(), text);
    ui::clickInLoop(ui::button(chat(), "Отправить"));
}

QStringList TestAppChatE2e::shown() const {
    QStringList out;
    for (const MessageModel& m : chat()->model()->messages())
        out << m.senderName + ": " + m.text + (m.edited ? " ~" : "");
    return out;
}

void TestAppChatE2e::actionsOnMessages_data() {
    QTest::addColumn<bool>("isPrivate");
    QTest::newRow("private chat") << true;
    QTest::newRow("server channel") << false;
}

void TestAppChatE2e::actionsOnMessages() {
    QFETCH(bool, isPrivate);
    QVERIFY(openChat(isPrivate));
    const QString chatId = chat()->chatId();
    const std::optional<QString> group = isPrivate ? std::nullopt : std::optional(chatId);
    const std::optional<QString> pair = isPrivate ? std::optional(chatId) : std::nullopt;
    QCoro::waitFor(_ivan->chat.send(group, pair, std::nullopt, "вопрос от Вани", "Ваня"));
    send("моё сообщение");
    QStringList expected{"Ваня: вопрос от Вани", "Вера: моё сообщение"};
    QTRY_COMPARE_WITH_TIMEOUT(shown(), expected, kWait);
    QVERIFY(chat()->input()->hasFocus()); // back in the field after a click on send

    // Another's message: answer and copy.
    act("вопрос от Вани", "Ответить");
    QTRY_VERIFY(chat()->replyingTo());
    QCOMPARE(chat()->replyingTo()->text, "вопрос от Вани");
    QVERIFY(chat()->input()->hasFocus());
    send("ответ");
    expected << "Вера: ответ";
    QTRY_COMPARE_WITH_TIMEOUT(shown(), expected, kWait);
    QVERIFY(!chat()->replyingTo());
    QCOMPARE(chat()->model()->messages().last().replyTo->user, "Ваня");

    QGuiApplication::clipboard()->clear();
    act("вопрос от Вани", "Копировать");
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), "вопрос от Вани");

    // Own message: edit, then delete; the service holds the result.
    act("моё сообщение", "Редактировать");
    QTRY_COMPARE(chat()->input()->toPlainText(), "моё сообщение");
    chat()->input()->selectAll();
    send("исправлено");
    expected[1] = "Вера: исправлено ~";
    QTRY_COMPARE_WITH_TIMEOUT(shown(), expected, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(_ivan->stored(chatId, isPrivate), expected, kWait);

    act("ответ", "Удалить");
    expected.removeLast();
    QTRY_COMPARE_WITH_TIMEOUT(shown(), expected, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(_ivan->stored(chatId, isPrivate), expected, kWait);

    // The sheet of another's message offers neither edit nor delete.
    act("вопрос от Вани", "Копировать");
    const QModelIndex other = chat()->model()->index(1);
    MessageListView* list = chat()->listView();
    ui::clickInLoop(list->viewport(),
                    list->delegate()->bubbleRect(other, list->visualRect(other)).center(),
                    Qt::RightButton);
    BottomSheet* sheet = nullptr;
    QTRY_VERIFY((sheet = BottomSheet::current(_app.get())));
    QCOMPARE(ui::visibleButtons(sheet), QStringList({"Копировать", "Ответить"}));
    ui::keyInLoop(sheet->focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!BottomSheet::current(_app.get()));

    ui::clickInLoop(ui::button(chat(), "Назад"));
    QTRY_VERIFY(!chat());
}

void TestAppChatE2e::ownMessageShowsWithoutConnection() {
    QVERIFY(openChat(true));
    const int before = int(chat()->model()->messageCount());
    // The room connection drops; the post itself still goes through.
    chat()->findChild<WsClient*>()->dispose();
    send("без соединения");
    QTRY_COMPARE_WITH_TIMEOUT(int(chat()->model()->messageCount()), before + 1, kWait);
    QCOMPARE(chat()->model()->messages().last().text, "без соединения");
    QCOMPARE(chat()->input()->toPlainText(), "");
    // Live again (a fresh conversation): the room's event does not list it twice.
    ui::clickInLoop(ui::button(chat(), "Назад"));
    QTRY_VERIFY(!chat());
    QVERIFY(openChat(true));
    QTRY_COMPARE_WITH_TIMEOUT(int(chat()->model()->messageCount()), before + 1, kWait);
    send("снова онлайн");
    QTRY_COMPARE_WITH_TIMEOUT(int(chat()->model()->messageCount()), before + 2, kWait);
    QTest::qWait(300); // the room's event for it has come by now
    QCOMPARE(int(chat()->model()->messageCount()), before + 2);
    ui::clickInLoop(ui::button(chat(), "Назад"));
    QTRY_VERIFY(!chat());
}

void TestAppChatE2e::emptyClipboardPasteIsHarmless() {
    QVERIFY(openChat(true));
    MessageInput* input = chat()->input();
    input->setFocus();
    QGuiApplication::clipboard()->clear();
    ui::keyInLoop(input, Qt::Key_V, Qt::ControlModifier);
    ui::keyInLoop(input, Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(input->toPlainText(), "");
    // Text is pasted as plain text.
    QGuiApplication::clipboard()->setText("из буфера");
    ui::keyInLoop(input, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(input->toPlainText(), "из буфера");
    input->clear();
    ui::clickInLoop(ui::button(chat(), "Назад"));
    QTRY_VERIFY(!chat());
}

void TestAppChatE2e::healsAfterServiceRestart() {
    const QString offline = QStringLiteral("Нет соединения. Переподключение…");
    QVERIFY(openChat(false));
    const QStringList before = shown();
    const qsizetype groups = home()->rail()->groupButtons().size();
    QVERIFY(!ui::label(chat(), offline));

    _server->kill();
    QTRY_VERIFY_WITH_TIMEOUT(ui::label(chat(), offline), kWait);
    // Back on the same port and database. Before the app can reach it (nothing here runs
    // its event loop) Ваня writes in the channel and makes a new server with Вера.
    QVERIFY2(_server->start(), _server->log().constData());
    const QByteArray token = _ivan->api.token().value_or(QString()).toUtf8();
    Json post = Json::object();
    post["chat_id"] = _groupId.toStdString();
    post["chat_type"] = "group";
    post["sender_name"] = "Ваня";
    post["text"] = "пока тебя не было";
    QCOMPARE(blockingRequest(_server->port(), "POST", "/api/messages", token,
                             QByteArray::fromStdString(post.dump())),
             201);
    Json group = Json::object();
    group["name"] = "После сбоя";
    group["members"] = Json::array({_vera->id().toStdString(), _ivan->id().toStdString()});
    QCOMPARE(blockingRequest(_server->port(), "POST", "/api/groups", token,
                             QByteArray::fromStdString(group.dump())),
             201);

    QTRY_VERIFY_WITH_TIMEOUT(!ui::label(chat(), offline), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(shown(), before + QStringList{"Ваня: пока тебя не было"}, kWait);
    // The home screen's lists were read again: the new server is there without a click.
    QTRY_COMPARE_WITH_TIMEOUT(home()->rail()->groupButtons().size(), groups + 1, kWait);
    // Live again, once each.
    QCoro::waitFor(_ivan->chat.send(_groupId, std::nullopt, std::nullopt, "снова вместе", "Ваня"));
    QTRY_COMPARE_WITH_TIMEOUT(shown().size(), before.size() + 2, kWait);
    QCOMPARE(shown().last(), "Ваня: снова вместе");
    ui::clickInLoop(ui::button(chat(), "Назад"));
    QTRY_VERIFY(!chat());
}

QTEST_MAIN(TestAppChatE2e)
#include "tst_app_chat_e2e.moc"
