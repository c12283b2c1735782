// Screenshots of the home screen, the profile, the add-friend dialog and the create-server screen
// in both themes, against a FakeService. Run under Xvfb; writes PNGs into the given folder.
#include "app/app_setup.h"
#include "app/navigator.h"
#include "app/vesk_app.h"
#include "screens/chat/message_delegate.h"
#include "screens/chat/message_list_view.h"
#include "screens/chat_screen.h"
#include "screens/create_group_screen.h"
#include "screens/home/add_friend_dialog.h"
#include "screens/home/home_rail.h"
#include "screens/home/rail_button.h"
#include "screens/home_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "shot_support.h"
#include "support/client_fixture.h"
#include "support/fake_service.h"
#include "support/memory_token_store.h"
#include "support/ui_find.h"
#include "widgets/bottom_sheet.h"
#include "widgets/user_list_model.h"
#include "widgets/user_list_view.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <utility>

namespace {

// Draws a 64 by 64 avatar, a head and shoulders on a gradient, and returns it as a data URL, so
// the picture travels inside the JSON and needs no reply of its own.
QByteArray pictureUrl() {
    QImage image(64, 64, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 64, 64);
    g.setColorAt(0, QColor(0x3b82f6));
    g.setColorAt(1, QColor(0x22c55e));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(0xfde68a));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(32, 26), 12, 12);
    p.drawEllipse(QPoint(32, 62), 22, 18);
    // Painting has to end before the image is saved below.
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + png.toBase64();
}

// Response bodies for the four lists that Client registers, each a complete JSON object.
struct Data {
    QByteArray users, groups, friends, requests;
};

// The account with nothing in it: the user list holds the signed-in user m5 alone, and the other
// lists are empty.
Data empty() {
    const QByteArray me = R"({"id":"m5","name":"misha","username":"Миша"})";
    return {"{\"users\":[" + me + "]}", R"({"groups":[]})", R"({"friends":[]})",
            R"({"requests":[]})"};
}

// The account with content: four friends, three groups and, if asked for, three friend requests.
Data full(bool withRequests) {
    const QByteArray pic = pictureUrl();
    // Bare objects without the surrounding brackets, so the same text can go into both the friends
    // list and the longer users list. The unread counts below are put into a copy, which leaves
    // the users list without them.
    const QByteArray friends =
        R"({"id":"a3","name":"anya","username":"Аня","status":"в отпуске до понедельника","avatar_url":")" +
        pic +
        R"("},{"id":"x9","name":"xena","username":"Ксения"},)"
        R"({"id":"k1","name":"kostya","username":"Костя","status":"работаю"},)"
        R"({"id":"l2","name":"lena","username":"Лена"})";
    // Unread counts, as a service with the user stream lists them.
    const QByteArray counted =
        QByteArray(friends)
            .replace(R"("avatar_url":")" + pic + '"',
                     R"("avatar_url":")" + pic + R"(","unread_count":3)")
            .replace(R"("status":"работаю")", R"("status":"работаю","unread_count":12)");
    Data d;
    // Here Аня has 3 unread messages and Костя 12; the other two friends carry no count.
    d.friends = "{\"friends\":[" + counted + "],\"seq\":1}";
    d.users =
        "{\"users\":[" + friends +
        R"(,{"id":"m5","name":"misha","username":"Миша"},{"id":"b7","name":"boris","username":"Борис","status":"на связи"},{"id":"v4","name":"vera","username":"Вера"}]})";
    // The groups differ on purpose in what they carry: a count of 2, a three-digit count of 120,
    // and a last one with neither name nor count.
    d.groups =
        R"({"groups":[{"id":"g1","name":"клуб любителей чая","unread_count":2},{"id":"g2","name":"Работа","unread_count":120},{"id":"g3"}],"seq":1})";
    // Two requests are addressed to the signed-in user m5; the third goes from Миша to v4, so it
    // is an outgoing one.
    d.requests =
        withRequests
            ? QByteArray(
                  R"({"requests":[{"id":"r1","to_id":"m5","from_name":"Борис"},{"id":"r2","to_id":"m5","from_name":"Вера"},{"id":"r3","to_id":"v4","from_name":"Миша"}]})")
            : QByteArray(R"({"requests":[]})");
    return d;
}

// A signed-in application window over the fake service, shown and loaded by the time the
// constructor returns. The window is declared after auth, which it uses, so it is destroyed before
// it.
struct Client : ServiceFixture {
    AuthService auth{api};
    std::unique_ptr<VeskApp> root;

    Client(const Data& d, bool dark) {
        // The replies are registered before auth.init() and before the window is built, so the
        // first requests already find them.
        fake.onJson("GET", "/api/users/me", 200,
                    R"({"user":{"id":"m5","name":"misha","username":"Миша"}})");
        fake.onJson("GET", "/api/users", 200, d.users);
        fake.onJson("GET", "/api/groups", 200, d.groups);
        fake.onJson("GET", "/api/friends", 200, d.friends);
        fake.onJson("GET", "/api/friends/requests", 200, d.requests);
        QCoro::waitFor(auth.init());
        root = std::make_unique<VeskApp>(auth);
        root->resize(1100, 700);
        root->show();
        (void)QTest::qWaitForWindowExposed(root.get());
        // toggle() flips the theme instead of setting one, so this counts on the application
        // starting dark.
        if (!dark)
            root->theme().toggle();
        // The home screen is the navigator's bottom page. Its loading flag is polled for at most 5
        // seconds, and a timeout is not reported: the shot is then taken of whatever is on screen.
        HomeScreen* home = qobject_cast<HomeScreen*>(root->navigator().pageAt(0));
        (void)QTest::qWaitFor([home] { return !home->loading(); }, 5000);
        QTest::qWait(400);
    }
    HomeScreen* home() const { return qobject_cast<HomeScreen*>(root->navigator().pageAt(0)); }
    void shot(const QString& dir, const QString& name) const {
        shots::save(root.get(), dir + '/' + name + ".png", 300);
    }
};

} // namespace

// The actions of the message reading `text`, opened as a right click on its bubble does.
void openActions(ChatScreen* chat, const QString& text) {
    MessageListView* list = chat->listView();
    // Takes the first row whose text matches exactly; with no match nothing is opened.
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        if (index.data(Qt::DisplayRole).toString() != text)
            continue;
        // The delegate gets the row's rectangle and works out the bubble inside it, so the click
        // lands on the bubble and not on the empty space beside it.
        const QPoint at = list->delegate()->bubbleRect(index, list->visualRect(index)).center();
        // The event carries the point twice, in viewport and in screen coordinates, since a
        // handler may use either.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        return;
    }
}

// The login screen, then the registration tab with a refusal notice.
void loginShots(const QString& dir, const QString& theme, bool dark) {
    // Built by hand instead of through Client, which registers a signed-in user and waits for the
    // home screen. The order of declaration matters: each object is used by those after it, and so
    // outlives them.
    FakeService fake;
    // The refusal whose text the second screenshot shows as a notice.
    fake.onJson("POST", "/api/auth/register", 400, R"({"error":"Email уже занят"})");
    MemoryTokenStore store;
    ApiClient api{fake.origin(), &store};
    AuthService auth{api};
    QCoro::waitFor(auth.init());
    VeskApp root(auth);
    root.resize(1100, 700);
    root.show();
    (void)QTest::qWaitForWindowExposed(&root);
    if (!dark)
        root.theme().toggle();
    shots::save(&root, dir + "/login_" + theme + ".png", 400);
    // The tab is switched before the fields are looked up, because ui::field finds visible widgets
    // by default and gives null for the rest.
    QTest::mouseClick(ui::button(&root, "Регистрация"), Qt::LeftButton);
    // The first element spells out std::pair so that the list's type can be deduced; the other two
    // are built as the same pair type.
    for (const auto& [name, text] :
         {std::pair{"Имя (логин)", "vera"}, {"Email", "v@x.ru"}, {"Пароль", "secret"}})
        ui::field(&root, QString::fromUtf8(name))->setText(QString::fromUtf8(text));
    QTest::mouseClick(ui::button(&root, "Зарегистрироваться"), Qt::LeftButton);
    shots::save(&root, dir + "/register_notice_" + theme + ".png", 600);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setupApplication();
    const QString dir = shots::folder(argc, argv);
    // Each theme runs the whole series. The blocks below give every Client its own scope, so no
    // open screen or changed reply carries over from one series of shots to the next.
    for (const bool dark : {true, false}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        loginShots(dir, theme, dark);
        {
            Client c(empty(), dark);
            c.shot(dir, "home_empty_" + theme);
            QTest::mouseClick(c.home()->rail()->ownAvatar(), Qt::LeftButton);
            c.shot(dir, "profile_" + theme);
        }
        {
            // Without friend requests, so that the friends and servers are shown on their own.
            Client c(full(false), dark);
            c.shot(dir, "home_friends_servers_" + theme);
            QTest::mouseClick(c.home()->rail()->groupButtons()[0], Qt::LeftButton);
            c.shot(dir, "home_channel_list_" + theme);
            // The channel list is closed before the rail's friend entries are used.
            QTest::mouseClick(ui::button(c.home(), "Закрыть"), Qt::LeftButton);
            // The private chat with Ксения open: her rail entry carries the ring.
            QListView* rail = c.home()->rail()->friendsView();
            // Rows count from 0, so row 1 is the second friend in full(), after Аня.
            QTest::mouseClick(rail->viewport(), Qt::LeftButton, {},
                              rail->visualRect(rail->model()->index(1, 0)).center());
            // Registered once the chat is already open, which is why the chat is left and opened
            // again below. The first two messages have fixed times in milliseconds, 60000 apart,
            // which is one minute; the third is stamped with the current time, so old and fresh
            // dates appear together. The second is the user's own and quotes the first, and the
            // third is marked as edited.
            c.fake.onJson(
                "GET", "/api/messages", 200,
                R"({"messages":[{"id":"1","sender_id":"x9","sender_name":"Ксения","text":"Привет! Как дела?","created_at":1700000000000},{"id":"2","sender_id":"m5","sender_name":"Миша","text":"Отлично, спасибо","created_at":1700000060000,"reply_to":"Ксения","reply_text":"Привет! Как дела?"},{"id":"3","sender_id":"x9","sender_name":"Ксения","text":"Сегодня встречаемся?","created_at":)" +
                    QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + R"(,"edited":1}]})");
            c.shot(dir, "home_chat_ring_" + theme);
            QTest::mouseClick(ui::button(c.home(), "Назад"), Qt::LeftButton);
            // Opens the same chat anew, now with the message reply in place.
            QTest::mouseClick(rail->viewport(), Qt::LeftButton, {},
                              rail->visualRect(rail->model()->index(1, 0)).center());
            QTest::qWait(500);
            c.shot(dir, "chat_" + theme);
            // The text must equal the second message's exactly, or openActions() finds no row and
            // opens nothing.
            openActions(c.root->findChild<ChatScreen*>(), QStringLiteral("Отлично, спасибо"));
            c.shot(dir, "chat_actions_" + theme);
            // Escape goes to the sheet itself, which must be open at this point.
            QTest::keyClick(BottomSheet::current(c.root.get()), Qt::Key_Escape);
        }
        {
            Client c(full(true), dark);
            c.shot(dir, "home_requests_" + theme);
            QTest::mouseClick(ui::button(c.home(), "Показать людей"), Qt::LeftButton);
            c.shot(dir, "home_people_" + theme);
            // Registers a new user list before the dialog opens, for the search to be answered
            // from. The entry for m5 has no username here.
            c.fake.onJson(
                "GET", "/api/users", 200,
                R"({"users":[{"id":"b7","name":"boris","username":"Борис","status":"на связи"},{"id":"v4","name":"vera","username":"Вера"},{"id":"m5","name":"misha"}]})");
            QTest::mouseClick(ui::button(c.home()->rail(), "Добавить в друзья"), Qt::LeftButton);
            QTest::qWait(200);
            auto* dialog = c.root->findChild<AddFriendDialog*>();
            // Typed as key events because the letter is Cyrillic, which QTest::keyClicks cannot
            // send.
            ui::typeText(dialog->searchField(), QStringLiteral("в"));
            (void)QTest::qWaitFor(
                [dialog] { return dialog->results() == AddFriendDialog::Results::List; }, 3000);
            c.shot(dir, "add_friend_" + theme);
            // The dialog is dismissed before the next click on the rail beneath it.
            dialog->dismiss();
            QTest::mouseClick(ui::button(c.home()->rail(), "Создать сервер"), Qt::LeftButton);
            // The click has put the create-server screen on top of the navigator, so it is taken
            // from there and its loading awaited before its fields are used.
            auto* create = qobject_cast<CreateGroupScreen*>(c.root->navigator().top());
            (void)QTest::qWaitFor([create] { return !create->loading(); }, 3000);
            create->nameField()->setText(QStringLiteral("Книжный клуб"));
            UserListView* list = create->candidatesView();
            // Presses the primary action of row 2, then of row 0. The rectangle is worked out
            // inside the loop, so the second one reflects the list as the first click left it.
            for (int row : {2, 0})
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  list->actionRect(row, UserListView::Action::Primary).center());
            c.shot(dir, "create_server_" + theme);
        }
    }
    return 0;
}
