// Temporary: screenshots of the conversation screen (removed after use).
#include "app/app_scope.h"
#include "app/app_setup.h"
#include "app/navigator.h"
#include "platform/token_store.h"
#include "screens/chat/message_list_model.h"
#include "screens/chat/message_list_view.h"
#include "screens/chat/message_delegate.h"
#include "screens/chat/message_input.h"
#include "screens/chat_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "theme/app_theme.h"
#include "theme/toolkit_theme.h"
#include "widgets/bottom_sheet.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QAbstractButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

// A token store that holds nothing: load() finishes at once with no token and store() drops what
// it is given, so a run neither reads nor changes a saved sign-in.
struct NoStore : TokenStore {
    QCoro::Task<std::optional<QString>> load() override { co_return std::nullopt; }
    void store(std::optional<QString>) override {}
};

// Runs a nested event loop for the given time, so timers, posted events and repaints go on
// meanwhile; a plain sleep would leave the window unpainted. It checks no condition, only the
// time.
static void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Fills MessageModel by position, so the order here must follow the order of its fields.
static MessageModel msg(QString id, QString sender, QString name, QString text, QDateTime t,
                        std::optional<ReplyTo> reply = {}, bool edited = false) {
    return MessageModel{id, sender, name, text, t, reply, edited};
}

// Four passes, private and channel, each dark and then light, with three pictures apiece: the
// conversation, the action sheet and the search. That makes 12 files.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setupApplication();
    NoStore store;
    ApiClient api("http://127.0.0.1:9", &store);
    AuthService auth(api);
    AppTheme theme;
    DatabaseService db(api);
    Navigator nav;
    AppScope scope{auth, theme, db, nav};
    QWidget window;
    window.resize(1000, 720);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    // The folder must exist beforehand, as saving a pixmap creates none. File names are appended
    // directly, hence the slash at the end.
    const QString dir = QStringLiteral("/work/main/shots/");
    const QDateTime now = QDateTime::currentDateTime();
    const QDate today = now.date();

    for (bool isPrivate : {true, false}) {
        for (bool dark : {true, false}) {
            // Toggled only on a difference, so the pass gets its mode whichever one the theme
            // started in.
            if (theme.isDark() != dark)
                theme.toggle();
            applyToolkitTheme(ToolkitTheme::forMode(dark));
            auto* screen = new ChatScreen(scope, isPrivate ? "a_b" : "g1",
                                          isPrivate ? "Вера" : "Общий", isPrivate, [] {}, &window);
            layout->addWidget(screen);
            // Lets the new screen do its opening work before the samples replace its list.
            wait(600);
            QList<MessageModel> list;
            // Three days, so the list spans a fixed past date, yesterday and today.
            const QDateTime old(QDate(2024, 3, 5), QTime(18, 20));
            const QDateTime y(today.addDays(-1), QTime(21, 3));
            const QDateTime t(today, QTime(9, 5));
            // Oldest first: 18:20, 18:21 and 18:26:40 on the past date, then yesterday, then
            // today. Message 6 comes from a third person in the channel; 7 has an empty text.
            list << msg("1", "v", "Вера", "Привет! Ты уже видел новую версию?", old)
                 << msg("2", "v", "Вера", "Там поправили поиск и темы", old.addSecs(60))
                 << msg("3", "me", "Ваня", "Да, выглядит отлично 👍", old.addSecs(400))
                 << msg("4", "v", "Вера", "Созвонимся вечером?", y)
                 << msg("5", "me", "Ваня", "Конечно", y.addSecs(120),
                        ReplyTo{"Вера", "Созвонимся вечером?"})
                 << msg("6", isPrivate ? "v" : "p", isPrivate ? "Вера" : "Пётр",
                        "Очень длинное сообщение, чтобы проверить перенос строк внутри пузыря: "
                        "текст должен аккуратно переноситься по словам и не выходить за 72 % "
                        "ширины окна.",
                        t, std::nullopt, true)
                 << msg("7", "me", "Ваня", "", t.addSecs(60), std::nullopt, true)
                 << msg("8", "me", "Ваня", "Исправил опечатку", t.addSecs(120),
                        ReplyTo{isPrivate ? "Вера" : "Пётр", "Очень длинное сообщение, чтобы проверить перенос строк внутри пузыря"},
                        true);
            // Matches the sender of messages 3, 5, 7 and 8, which makes them the user's own.
            screen->model()->setMyId("me");
            screen->model()->replaceAll(list);
            // Index 3 is the message with id "4".
            screen->answer(list[3]);
            wait(300);
            screen->listView()->scrollToBottom();
            wait(200);
            // For example "private_dark" or "channel_light"; the suffixes below keep the three
            // pictures apart.
            const QString base = dir + (isPrivate ? "private_" : "channel_") + (dark ? "dark" : "light");
            window.grab().save(base + ".png");
            // The action sheet of an own message.
            MessageListView* view = screen->listView();
            const QModelIndex index = view->model()->index(view->model()->rowCount() - 1, 0);
            // In viewport coordinates, as the event needs. The bubble's centre is used because the
            // row's own centre may lie beside the bubble.
            const QPoint c = view->delegate()->bubbleRect(index, view->visualRect(index)).center();
            QContextMenuEvent ev(QContextMenuEvent::Mouse, c, view->viewport()->mapToGlobal(c));
            // sendEvent delivers before it returns, so an event on the stack is enough.
            QApplication::sendEvent(view->viewport(), &ev);
            wait(400);
            window.grab().save(base + "_sheet.png");
            // Closed before the search picture, which would otherwise show the sheet too;
            // current() may give null.
            if (auto* sheet = BottomSheet::current(&window))
                sheet->finish(-1);
            wait(100);
            // Search.
            for (auto* b : screen->findChildren<QAbstractButton*>())
                if (b->accessibleName() == "Поиск") { b->click(); break; }
            // Looked up after the click that opens the search. The capitals differ in case from
            // "Привет!" in message 1.
            for (auto* e : screen->findChildren<QLineEdit*>())
                if (e->accessibleName() == "Поиск...") e->setText("ПРИВ");
            wait(200);
            window.grab().save(base + "_search.png");
            // Also takes the screen out of the layout, so the next pass has the window to itself.
            delete screen;
        }
    }
    return 0;
}
