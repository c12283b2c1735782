/*
 * Puts a real ChatScreen into a window and works it from both ends: a FakeService answers its
 * requests and pushes frames over its socket, while QTest types, clicks and turns the wheel. A
 * test builds a Client, sets the answers it needs, opens the screen and compares the listed rows,
 * the pixels or the requests the service received. Answers for the first history read must be set
 * before open. What should happen is polled for with the QTRY macros; what should not is given a
 * fixed time to go wrong.
 */
#include "app/app_scope.h"
#include "app/app_setup.h"
#include "app/navigator.h"
#include "screens/chat/message_delegate.h"
#include "screens/chat/message_input.h"
#include "screens/chat/message_list_model.h"
#include "screens/chat/message_list_view.h"
#include "screens/chat/reply_bar.h"
#include "screens/chat_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "services/history_loader.h"
#include "services/update_state.h"
#include "support/client_fixture.h"
#include "support/fake_service.h"
#include "support/history_body.h"
#include "support/memory_token_store.h"
#include "support/stall_meter.h"
#include "support/ui_find.h"
#include "theme/app_theme.h"
#include "utils/toast.h"
#include "widgets/bottom_sheet.h"

#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QPaintEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// The screen shows "username" as the user's own name and not "name": the tests expect Ваня in the
// requests it posts.
const QByteArray kMe = R"({"user":{"id":"me","name":"login","username":"Ваня"}})";
// The screen's clock is fixed to this local time, so "Сегодня" and "Вчера" do not depend on the
// day the tests run.
const QDateTime kNoon(QDate(2024, 3, 12), QTime(12, 0));

qint64 at(const QDateTime& t) {
    return t.toMSecsSinceEpoch();
}

// The sender's name follows from the id: "me" is Ваня and anyone else is Вера.
Json message(const QString& id, const QString& sender, const QString& text, qint64 ms) {
    return wireMessage(id, sender, sender == "me" ? QStringLiteral("Ваня") : QStringLiteral("Вера"),
                       text, ms);
}

// A history of `count` messages ("текст 0000" oldest) a minute apart, served as a service
// that honours "limit" (the newest ones) and "before" (a message id), or ignores both.
struct PagedHistory {
    int count;
    // When false, both keys are ignored and every request is answered with the whole history.
    bool honoursKeys;

    // The letter in front has to stay a single character, as the "before" key is read by dropping
    // the first character and parsing the rest.
    static QString id(int n) { return QStringLiteral("h%1").arg(n); }
    // Padding to four digits makes each text unique even as part of another: a search for "текст
    // 0003" can't also find 30 or 300.
    static QString text(int n) { return QStringLiteral("текст %1").arg(n, 4, 10, QChar('0')); }

    // Works out a range from `begin` up to but not including `end`. With 130 messages and pages of
    // 20 and then 50, the answers are 110–129, 60–109, 10–59 and 0–9; a request before h0 gets an
    // empty list.
    FakeService::Reply operator()(const FakeService::Request& request) const {
        int end = count;
        int begin = 0;
        for (const auto& [key, value] : request.query) {
            if (!honoursKeys)
                break;
            if (key == "before")
                end = qMin(end, value.mid(1).toInt());
        }
        // A second pass, because the limit counts back from `end`, which "before" may have moved,
        // and the keys can come in any order.
        for (const auto& [key, value] : request.query) {
            if (honoursKeys && key == "limit")
                begin = qMax(0, end - value.toInt());
        }
        // Made an array explicitly, so that a page with nothing in it is sent as [] and not as
        // null.
        Json list = Json::array();
        // Odd numbers are the user's own, even ones Вера's. The newest lies one minute before
        // noon, and 400 messages reach back to 05:20, so they all share one day.
        for (int n = begin; n < end; ++n)
            list.push_back(
                message(id(n), n % 2 ? "me" : "vera", text(n), at(kNoon) - (count - n) * 60000LL));
        FakeService::Reply reply;
        reply.body = QByteArray::fromStdString(Json{{"messages", list}}.dump());
        return reply;
    }
};

// One signed-in client with a chat screen in its own window, against a FakeService.
struct Client : ClientFixture {
    // Members are destroyed before the base class, so the window and the screen inside it go while
    // the fixture's services still exist.
    QWidget window;
    // The window owns the screen. The pointer clears itself when backAndDispose deletes the screen
    // early.
    QPointer<ChatScreen> screen;
    // Passed to the screen's constructor, so a test that wants other page sizes sets them before
    // open. The tests give the size of the first page, of the older pages and of the pages read
    // for a search, in that order.
    HistoryLoader::Pages pages;
    int backs = 0;

    // Tests may set another answer for the same path afterwards; the later one is used.
    explicit Client(const QByteArray& historyBody = history({}), int historyDelayMs = 0) {
        fake.onJson("GET", "/api/users/me", 200, kMe);
        fake.onJson("GET", "/api/messages", 200, historyBody, historyDelayMs);
        // Waits until the sign-in is done, since the screen needs to know its own user when it
        // opens. The answer for /api/users/me must be in place by then.
        QCoro::waitFor(auth.init());
        window.resize(800, 600);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }

    ChatScreen* open(const QString& chatId = "me_vera", bool isPrivate = true) {
        // Going back only counts calls here, so the screen stays open after its button is clicked.
        // The short retry waits keep the outage test quick.
        screen = new ChatScreen(
            scope, chatId, "Вера", isPrivate, [this] { ++backs; }, &window,
            ChatRoom::Options{{20, 80}}, pages);
        // Set before the window is shown and the history arrives, so no separator is made from the
        // real date.
        screen->setClock([] { return kNoon; });
        window.layout()->addWidget(screen);
        window.show();
        window.activateWindow();
        // Focus and typed keys work only in an active window; if it never becomes active, the test
        // fails here and not on some later check.
        if (!QTest::qWaitForWindowActive(&window))
            return nullptr;
        // Joined: the service has the join frame.
        if (!QTest::qWaitFor(
                [this] { return fake.socketCount() == 1 && !fake.socket(0).textFrames.isEmpty(); }))
            return nullptr;
        // Returned only once the service has the join frame, so a test can push events straight
        // away.
        return screen;
    }

    // A conversation of 400 messages, its newest 100 listed and shown at the end.
    bool openLong() {
        fake.onRequest("GET", "/api/messages", PagedHistory{400, true});
        if (!open())
            return false;
        const QScrollBar* bar = screen->listView()->verticalScrollBar();
        // Waits for the scroll range as well as the messages: right after loading, value and
        // maximum could both be 0 and look like the end.
        return QTest::qWaitFor([&] {
            return screen->model()->messageCount() == 100 && bar->maximum() > 0 &&
                   bar->value() == bar->maximum();
        });
    }

    // Goes to the first socket only. A test that reconnects has to send to socket 1 itself.
    void push(const Json& frame) { fake.sendText(0, QByteArray::fromStdString(frame.dump())); }
    void pushRaw(const QByteArray& frame) { fake.sendText(0, frame); }

    // "text" per message row, "[separator]" per separator, "*" marking a header.
    QStringList rows() const {
        // Gives texts and grouping in one list: "[Вчера]" is a separator, "*вчера" a message that
        // opens a group, and "t5" one that continues it.
        QStringList out;
        const MessageListModel* m = screen->model();
        for (int i = 0; i < m->rowCount(); ++i) {
            const auto& r = m->row(i);
            const QString text = m->data(m->index(i)).toString();
            out << (r.kind == MessageListModel::RowKind::Separator
                        ? "[" + text + "]"
                        : (r.showHeader ? "*" : "") + text);
        }
        return out;
    }
    // Reads the model's messages and not its rows, so a search filter or the separators make no
    // difference. "~" marks an edited message.
    QStringList texts() const {
        QStringList out;
        for (const MessageModel& m : screen->model()->messages())
            out << m.text + (m.edited ? "~" : "");
        return out;
    }
    bool showsEmpty() const {
        const auto labels = screen->findChildren<QLabel*>();
        for (QLabel* l : labels) {
            // Both halves count: the notice must be visible and the list hidden, so an empty list
            // without its notice does not pass.
            if (l->text() == "Нет сообщений")
                return l->isVisible() && !screen->listView()->isVisible();
        }
        return false;
    }
    // Adds to what the field already holds; a test that wants only the new text clears the field
    // first.
    void type(const QString& text) {
        screen->input()->setFocus();
        ui::typeText(screen->input(), text);
    }
    // Turns the mouse wheel over the list until it shows its top.
    void wheelToTop() {
        MessageListView* list = screen->listView();
        const QPoint at = list->viewport()->rect().center();
        // 120 is one notch of an ordinary wheel. The limit of 500 ends the loop if the list never
        // reaches its top.
        for (int notch = 0; notch < 500 && list->verticalScrollBar()->value() > 0; ++notch) {
            QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            // Delivered directly, without a turn of the event loop, so a page requested on the way
            // up can't arrive before this function returns. scrollingUpLoadsOlderPages relies on
            // that.
            QApplication::sendEvent(list->viewport(), &wheel);
        }
    }
    void clickSend() { QTest::mouseClick(ui::button(screen, "Отправить"), Qt::LeftButton); }
    // Right click on the bubble of message row `row`; returns the sheet that opened.
    BottomSheet* openSheet(int row) {
        MessageListView* list = screen->listView();
        const QModelIndex index = list->model()->index(row, 0);
        // Rectangles are relative to the viewport, so the row is brought into view before its
        // bubble is located.
        list->scrollTo(index);
        const QRect bubble = list->delegate()->bubbleRect(index, list->visualRect(index));
        QContextMenuEvent event(QContextMenuEvent::Mouse, bubble.center(),
                                list->viewport()->mapToGlobal(bubble.center()));
        QApplication::sendEvent(list->viewport(), &event);
        // Null when the click opened nothing, which callers check before using it.
        return BottomSheet::current(&window);
    }
    // Gives a row of the list, which counts separators too, so it differs from the message's index
    // in messages(). -1 means that the text is not listed.
    int rowOf(const QString& text) const {
        const MessageListModel* m = screen->model();
        for (int i = 0; i < m->rowCount(); ++i) {
            // The kind is tested first because a separator row has no message to ask for.
            if (m->row(i).kind == MessageListModel::RowKind::Message &&
                m->messageAt(i).text == text)
                return i;
        }
        return -1;
    }
};

// The region of every paint a widget gets, as the toolkit hands it the paint events.
class PaintRegions : public QObject {
public:
    // Recording starts here and adds up over the object's life, so a fresh object is made for each
    // change to be measured.
    explicit PaintRegions(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // Letting the event pass is essential: the widget must still paint as usual while it is
        // watched.
        return false;
    }
};

// What the window shows of `widget` now, and what a paint of all of it draws.
QImage shownPixels(QWidget* widget) {
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    // Reads the window as it stands on the screen, including pixels that scrolling moved without
    // painting them again.
    return widget->screen()
        ->grabWindow(widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}
// Draws the whole widget anew off screen. The common pixel format lets the two pictures be
// compared value by value.
QImage freshPixels(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The pixels of `a` and `b` (of one size) whose colours differ by more than the rounding
// of an antialiased edge drawn under another clip.
int pixelsApart(const QImage& a, const QImage& b) {
    // Pictures of different sizes count as different in every pixel, so a size mismatch can't pass
    // as zero.
    if (a.size() != b.size())
        return a.width() * a.height();
    int apart = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // The comparison adds 1 or 0 per pixel: a pixel counts once, however many of its
            // channels differ by more than 2.
            apart += qAbs(qRed(p) - qRed(q)) > 2 || qAbs(qGreen(p) - qGreen(q)) > 2 ||
                     qAbs(qBlue(p) - qBlue(q)) > 2;
        }
    }
    return apart;
}

// Taken by accessible name, in the order in which the buttons were added to the sheet, so the
// tests check the order of the entries too.
QStringList sheetLabels(BottomSheet* sheet) {
    QStringList labels;
    const auto buttons = sheet->findChildren<QAbstractButton*>();
    for (auto* b : buttons)
        labels << b->accessibleName();
    return labels;
}

void choose(BottomSheet* sheet, const QString& label) {
    QAbstractButton* entry = ui::button(sheet, label);
    // Leaves only this helper when the entry is missing; the test is marked as failed and no null
    // button is clicked.
    QVERIFY2(entry, qPrintable(label));
    QTest::mouseClick(entry, Qt::LeftButton);
}

Json body(const FakeService::Request& r) {
    return Json::parse(r.body.toStdString());
}

// JSON compared as text (QCOMPARE has no overload for Json).
QString js(const Json& value) {
    return QString::fromStdString(value.dump());
}
// Parsing the text and writing it out again evens out the spacing, so an expected literal can be
// written freely.
QString js(const QByteArray& text) {
    return js(Json::parse(text.toStdString()));
}

// The history reads among the requests: those without a search query.
QList<FakeService::Request> historyReads(const FakeService& fake) {
    // Search requests go to the same path and differ only by their "q" key, so counting pages
    // means leaving them out.
    QList<FakeService::Request> reads = fake.requestsTo("GET", "/api/messages");
    reads.removeIf([](const FakeService::Request& r) {
        return std::any_of(r.query.begin(), r.query.end(),
                           [](const auto& item) { return item.first == "q"; });
    });
    return reads;
}

} // namespace

class TestChatScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this once before the first test, so the application is set up before any screen
    // exists.
    void initTestCase() { setupApplication(); }

    void startReadsHistoryAndJoins_data() {
        QTest::addColumn<QString>("chatId");
        QTest::addColumn<bool>("isPrivate");
        QTest::addColumn<QString>("chatType");
        QTest::newRow("private") << "me_vera" << true << "private";
        QTest::newRow("server channel") << "g1" << false << "group";
    }
    // The history is held back for 1500 ms, long enough to see the empty notice while it loads.
    // The answer comes newest first, so the order shown is the screen's own sorting.
    void startReadsHistoryAndJoins() {
        QFETCH(QString, chatId);
        QFETCH(bool, isPrivate);
        QFETCH(QString, chatType);
        // Newest first on the wire; shown oldest first.
        Client c(history({message("m2", "vera", "второе", at(kNoon) - 1000),
                          message("m1", "me", "первое", at(kNoon) - 2000)}),
                 1500);
        QVERIFY(c.open(chatId, isPrivate));
        QCOMPARE(c.screen->myId(), "me");
        QCOMPARE(c.screen->myName(), "Ваня");
        QVERIFY(c.showsEmpty()); // still loading
        QTRY_COMPARE(c.texts(), QStringList({"первое", "второе"}));
        QVERIFY(!c.showsEmpty());

        const auto gets = c.fake.requestsTo("GET", "/api/messages");
        QCOMPARE(gets.size(), 1);
        // The newest page first; a service may ignore "limit" and send everything.
        QCOMPARE(gets[0].query.mid(0, 2),
                 (QList<QPair<QString, QString>>{{"chat_id", chatId}, {"chat_type", chatType}}));
        // 100 is the first page when the test sets no sizes of its own.
        QCOMPARE(gets[0].query.mid(2), (QList<QPair<QString, QString>>{{"limit", "100"}}));
        QCOMPARE(c.fake.socket(0).path, "/ws/chat/" + chatId);
        QCOMPARE(c.fake.socket(0).headers.value("authorization"), "Bearer tok");
        QTRY_VERIFY(!c.fake.socket(0).textFrames.isEmpty());
        QCOMPARE(js(c.fake.socket(0).textFrames.first()),
                 js(QByteArray(R"({"type":"join","uid":"me","name":"user"})")));
        // The list scrolls to its end after the load.
        QScrollBar* bar = c.screen->listView()->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());
    }

    void failedHistoryShowsEmptyUntilEvents() {
        Client c;
        // Replaces the empty history from the constructor, so that the read fails instead of
        // succeeding with nothing.
        c.fake.onJson("GET", "/api/messages", 500, R"({"error":"сбой"})");
        QVERIFY(c.open());
        QTest::qWait(50);
        QVERIFY(c.showsEmpty());
        c.push({{"type", "new_message"}, {"message", message("m1", "vera", "привет", at(kNoon))}});
        QTRY_COMPARE(c.texts(), QStringList{"привет"});
        QVERIFY(!c.showsEmpty());
    }

    void events_data() {
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<QStringList>("expected");
        // 11:00 on the fixed day. events() works out the same instant again, and the two must stay
        // equal for the order of the rows to hold.
        const qint64 t = at(kNoon) - 60 * 60000;
        const auto frame = [](const Json& j) { return QByteArray::fromStdString(j.dump()); };
        const auto added = [&](const char* id, const char* text, qint64 ms) {
            return frame({{"type", "new_message"}, {"message", message(id, "vera", text, ms)}});
        };
        // The history holds a (t), b (t + 2 min) and the answer c (t + 4 min).
        QTest::newRow("new message sorted by time")
            << QList<QByteArray>{added("n", "новое", t + 60000)}
            << QStringList{"a", "новое", "b", "c"};
        // Live messages are listed as they come, without a look at ids already present, so the
        // same frame sent twice gives two rows.
        QTest::newRow("duplicate delivery listed twice")
            << QList<QByteArray>{added("n", "x", t + 10 * 60000), added("n", "x", t + 10 * 60000)}
            << QStringList{"a", "b", "c", "x", "x"};
        QTest::newRow("edit keeps position and quote")
            << QList<QByteArray>{frame(
                   {{"type", "msg_edited"}, {"message_id", "c"}, {"text", "C"}})}
            << QStringList{"a", "b", "C~"};
        // A missing text counts as an empty one: the row stays, is marked as edited and shows
        // nothing.
        QTest::newRow("edit without text empties it")
            << QList<QByteArray>{frame({{"type", "msg_edited"}, {"message_id", "a"}})}
            << QStringList{"~", "b", "c"};
        QTest::newRow("edit of unknown id")
            << QList<QByteArray>{frame(
                   {{"type", "msg_edited"}, {"message_id", "zz"}, {"text", "Q"}})}
            << QStringList{"a", "b", "c"};
        // "b2" carries the id b again, so two rows share that id and one deletion must take both.
        QTest::newRow("delete removes every copy")
            << QList<QByteArray>{added("b", "b2", t + 9 * 60000),
                                 frame({{"type", "msg_deleted"}, {"message_id", "b"}})}
            << QStringList{"a", "c"};
        // The frame replaces a, b and c altogether, and y at t + 5 is sorted behind x at t + 1
        // although it was sent first.
        QTest::newRow("history replaces and sorts")
            << QList<QByteArray>{frame(
                   {{"type", "history"},
                    {"messages",
                     {message("y", "me", "y", t + 5), message("x", "me", "x", t + 1)}}})}
            << QStringList{"x", "y"};
        // Here "messages" is an object. The whole frame is ignored, so the list is neither emptied
        // nor changed.
        QTest::newRow("history not an array")
            << QList<QByteArray>{frame({{"type", "history"}, {"messages", {{"id", "x"}}}})}
            << QStringList{"a", "b", "c"};
        // A bare number and an object with a numeric id are left out, without costing the readable
        // message beside them.
        QTest::newRow("history keeps only readable messages")
            << QList<QByteArray>{frame(
                   {{"type", "history"},
                    {"messages", {message("x", "me", "x", t), Json(5), Json{{"id", 7}}}}})}
            << QStringList{"x"};
        // None of these frames may change the list or end the connection; the marker sent after
        // them still has to arrive.
        QTest::newRow("unknown type, no type, bad frames")
            << QList<QByteArray>{frame({{"type", "typing"}}),
                                 frame({{"message_id", "a"}}),
                                 "not json",
                                 "[1,2]",
                                 frame({{"type", "new_message"}, {"message", "text"}}),
                                 frame({{"type", "new_message"}, {"message", {{"id", 5}}}}),
                                 frame({{"type", "new_message"},
                                        {"message", {{"id", "q"}, {"created_at", "today"}}}}),
                                 frame({{"type", "msg_deleted"}, {"message_id", 1}})}
            << QStringList{"a", "b", "c"};
    }
    void events() {
        QFETCH(QList<QByteArray>, frames);
        QFETCH(QStringList, expected);
        const qint64 t = at(kNoon) - 60 * 60000;
        Json answer = message("c", "vera", "c", t + 4 * 60000);
        answer["reply_to"] = "Ваня";
        answer["reply_text"] = "a";
        Client c(history(
            {message("a", "me", "a", t), message("b", "vera", "b", t + 2 * 60000), answer}));
        QVERIFY(c.open());
        // The history must be in before the events are sent, because an answer that comes later
        // replaces whatever events have listed.
        QTRY_COMPARE(c.texts(), QStringList({"a", "b", "c"}));
        for (const QByteArray& f : frames)
            c.pushRaw(f);
        // A marker frame: once it is handled, every frame before it has been too.
        c.push({{"type", "new_message"}, {"message", message("end", "vera", "end", at(kNoon))}});
        QTRY_VERIFY(c.texts().contains("end"));
        QStringList texts = c.texts();
        texts.removeAll("end");
        QCOMPARE(texts, expected);
        // Whatever the frames did, a remaining c must keep its quote and its time; this matters
        // most in the row that edits c.
        for (const MessageModel& m : c.screen->model()->messages()) {
            if (m.id == "c") {
                QVERIFY(m.replyTo);
                QCOMPARE(m.replyTo->user, "Ваня");
                QCOMPARE(m.createdAt, t + 4 * 60000);
            }
        }
    }

    void historyAnswerReplacesEarlierEvents() {
        // The delay of 400 ms lets the event be listed first. The answer then replaces the list
        // instead of being merged into it, so the event's message is gone.
        Client c(history({message("h", "vera", "из истории", at(kNoon) - 5000)}), 400);
        QVERIFY(c.open());
        c.push({{"type", "new_message"}, {"message", message("e", "vera", "событие", at(kNoon))}});
        QTRY_COMPARE(c.texts(), QStringList{"событие"});
        QTRY_COMPARE(c.texts(), QStringList{"из истории"});
    }

    // Scrolling to the top asks for the page before the oldest message until the service
    // has nothing older; what the user looks at stays in place as pages come in. A
    // service that ignores the paging keys answers with everything at once, and one
    // that honours only "limit" is not asked forever.
    void scrollingUpLoadsOlderPages_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("honoursKeys");
        QTest::addColumn<int>("requests");
        QTest::newRow("paged") << 130 << true << 4;                     // 20, 50, 50, 10
        QTest::newRow("last page full") << 70 << true << 3;             // 20, 50, then none older
        QTest::newRow("keys ignored") << 130 << false << 1;             // everything at once
        // A full first page can't tell whether more exists, so the service is asked once more. The
        // same 20 messages come back, nothing is older, and the asking ends.
        QTest::newRow("ignored, exactly one page") << 20 << false << 2; // then the same again
    }
    void scrollingUpLoadsOlderPages() {
        QFETCH(int, count);
        QFETCH(bool, honoursKeys);
        QFETCH(int, requests);
        Client c;
        c.pages = {20, 50};
        c.fake.onRequest("GET", "/api/messages", PagedHistory{count, honoursKeys});
        QVERIFY(c.open());
        QTRY_VERIFY(c.screen->model()->messageCount() > 0);
        const auto firstQuery = c.fake.requestsTo("GET", "/api/messages").first().query;
        QVERIFY(firstQuery.contains({"limit", "20"}));
        QCOMPARE(c.texts().last(), PagedHistory::text(count - 1));
        MessageListView* list = c.screen->listView();
        QScrollBar* bar = list->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());

        // Measured from the top of the viewport, so an unchanged value means that the message did
        // not move for the reader.
        const auto top = [&](const QString& text) {
            return list->visualRect(list->model()->index(c.rowOf(text), 0)).top();
        };
        // Eight rounds are more than any row of the table needs; the limit only keeps a broken
        // pager from looping forever.
        for (int round = 0; round < 8 && c.screen->model()->messageCount() < count; ++round) {
            const qsizetype loaded = c.screen->model()->messageCount();
            c.wheelToTop();
            // At the top now; the page asked for has not come yet.
            const QString oldest = c.screen->model()->oldest()->text;
            // Taken before the event loop turns again, while the list still shows the state
            // without the new page.
            const int oldestTop = top(oldest);
            // Either the list grows or the expected number of requests has been made, as the last
            // one may bring nothing.
            QTRY_VERIFY(c.screen->model()->messageCount() > loaded ||
                        c.fake.requestsTo("GET", "/api/messages").size() == requests);
            // The message the user looked at stays where it was as older ones come in above.
            QCOMPARE(top(oldest), oldestTop);
        }
        QTRY_COMPARE(c.screen->model()->messageCount(), count);
        // Back to the top once all is listed: the service is asked until it has nothing
        // older, then never again.
        const auto gets = [&] { return c.fake.requestsTo("GET", "/api/messages"); };
        // The first round may still cause the one request that finds nothing older; the second
        // must cause none.
        for (int round = 0; round < 2; ++round) {
            bar->setValue(bar->maximum());
            c.wheelToTop();
            QTRY_COMPARE(gets().size(), requests);
        }
        QTest::qWait(100);
        QCOMPARE(gets().size(), requests);
        if (requests > 1) {
            // The key names the oldest message loaded so far: with 130 messages and a first page
            // of 20 that is h110.
            QVERIFY(gets()[1].query.contains({"before", PagedHistory::id(count - 20)}));
            QVERIFY(gets()[1].query.contains({"limit", "50"}));
        }
        // Comparing the complete list shows that the pages join up without gaps, repeats or a
        // wrong order.
        QStringList expected;
        for (int n = 0; n < count; ++n)
            expected << PagedHistory::text(n);
        QCOMPARE(c.texts(), expected);
    }

    // A search asks the service first; one that answers with its history instead does not
    // search, and the search then looks through the whole conversation: the pages not
    // loaded yet come in search pages until none is left, and a message from them is found.
    void searchFindsMessagesNotLoadedYet() {
        Client c;
        // A first page of 20, older pages of 50 and search pages of 100. Reading for the search in
        // steps of 100 shows that the third size is used.
        c.pages = {20, 50, 100};
        c.fake.onRequest("GET", "/api/messages", PagedHistory{300, true});
        QVERIFY(c.open());
        QTRY_COMPARE(c.screen->model()->messageCount(), 20);
        QTest::mouseClick(ui::button(c.screen, "Поиск"), Qt::LeftButton);
        QLineEdit* field = ui::field(c.screen, "Поиск...");
        QVERIFY(field);
        ui::typeText(field, PagedHistory::text(3));
        // A row with this text can appear only after the last page has come in, because message 3
        // is among the 80 oldest.
        QTRY_COMPARE(c.rows().filter(PagedHistory::text(3)).size(), 1);
        QCOMPARE(c.screen->model()->messageCount(), 300);
        const auto asked = c.fake.requestsTo("GET", "/api/messages");
        QVERIFY(asked.size() > 1);
        // typeText types one letter after another, so the first request after the history read
        // carries only the first letter, in lower case.
        QVERIFY(asked[1].query.contains({"q", PagedHistory::text(3).left(1).toLower()}));
        const auto gets = historyReads(c.fake);
        QCOMPARE(gets.size(), 4); // 100, 100 and the last 80
        for (int page = 1; page < 4; ++page) {
            // The pages start before h280, h180 and h80. With the first 20 they bring 100 + 100 +
            // 80, which makes 300.
            QVERIFY(gets[page].query.contains({"before", PagedHistory::id(380 - 100 * page)}));
            QVERIFY(gets[page].query.contains({"limit", "100"}));
        }
    }

    // A page that fails ends the search's reading: it is asked again when the search
    // changes, not over and over at once.
    void failedSearchPageIsNotRepeated() {
        Client c;
        c.pages = {20, 50, 100};
        PagedHistory paged{300, true};
        // Only requests with "before" fail, so the first page loads normally and the failure hits
        // the page that the search asks for.
        c.fake.onRequest("GET", "/api/messages", [paged](const FakeService::Request& r) {
            for (const auto& [key, value] : r.query) {
                if (key == "before")
                    return FakeService::Reply{500, {}, R"({"error":"нет"})"};
            }
            return paged(r);
        });
        QVERIFY(c.open());
        QTRY_COMPARE(c.screen->model()->messageCount(), 20);
        QTest::mouseClick(ui::button(c.screen, "Поиск"), Qt::LeftButton);
        QLineEdit* field = ui::field(c.screen, "Поиск...");
        QVERIFY(field);
        ui::typeText(field, "т");
        // One read for the first page and one for the failed page.
        QTRY_COMPARE(historyReads(c.fake).size(), 2);
        // Time for a repeat to show itself: a search that retried at once would make many requests
        // in 300 ms.
        QTest::qWait(300);
        QCOMPARE(historyReads(c.fake).size(), 2);
        // The query grows from "т" to "те". That is a changed search, so exactly one more attempt
        // is due.
        ui::typeText(field, "е");
        QTRY_COMPARE(historyReads(c.fake).size(), 3);
        QTest::qWait(300);
        QCOMPARE(historyReads(c.fake).size(), 3);
        QCOMPARE(c.screen->model()->messageCount(), 20);
    }

    // In a long conversation a new message is one more row at the end, shown; an edit
    // that makes a row taller moves only the rows below it; a deletion takes its row's
    // room with it.
    void liveChangesInALongConversation() {
        Client c;
        QVERIFY(c.openLong());
        MessageListView* list = c.screen->listView();
        QScrollBar* bar = list->verticalScrollBar();

        // The glide to the end that a new message starts must be over before the user
        // scrolls: it is started after the next frame, so polling could see it not yet begun.
        QSignalSpy glided(list->scrollAnimation(), &QAbstractAnimation::finished);
        // The spy was set up before the frame is sent, so it can't miss the end of the glide.
        c.push({{"type", "new_message"},
                {"message", message("n1", "vera", "новое", at(kNoon) + 1000)}});
        QTRY_COMPARE(c.texts().last(), "новое");
        QTRY_VERIFY(!glided.isEmpty());
        QVERIFY(bar->value() == bar->maximum());
        const int last = list->model()->rowCount() - 1;
        QTRY_VERIFY(
            list->viewport()->rect().contains(list->visualRect(list->model()->index(last, 0))));

        // An edit of a row on screen: taller, the row above it stays where it was.
        const int edited = c.rowOf(PagedHistory::text(397));
        // Rectangles are asked for by row number each time, as an edit or a deletion changes what
        // stands at a row and where.
        const auto rect = [&](int row) { return list->visualRect(list->model()->index(row, 0)); };
        // Moves away from the end, so that the row above keeping its place is a real result and
        // not one of a list pinned to its bottom.
        bar->setValue(bar->value() - 200);
        QTest::qWait(20);
        const QRect above = rect(edited - 1);
        const int height = rect(edited).height();
        c.push({{"type", "msg_edited"},
                {"message_id", PagedHistory::id(397).toStdString()},
                {"text", "одна\nдве\nтри\nчетыре"}});
        // The old text is gone from the list, which shows that the edit has arrived. `edited`
        // remains the number of the row.
        QTRY_COMPARE(c.rowOf(PagedHistory::text(397)), -1);
        list->viewport()->repaint();
        QTRY_VERIFY(rect(edited).height() > height);
        QCOMPARE(rect(edited - 1), above);

        // A deletion: the next message moves up into the deleted one's place.
        const int total = list->contentHeight();
        // Taken after the edit, so it is the tall four-line row whose room has to disappear.
        const QRect gone = rect(edited);
        c.push({{"type", "msg_deleted"}, {"message_id", PagedHistory::id(397).toStdString()}});
        // 100 loaded, one new and one deleted.
        QTRY_COMPARE(c.screen->model()->messageCount(), 100);
        QCOMPARE(c.rowOf(PagedHistory::text(398)), edited);
        QCOMPARE(rect(edited).top(), gone.top());
        QCOMPARE(rect(edited - 1), above);
        // The list may shrink by more than the row: with 397 gone, 398 follows 396, which has the
        // same sender and lies two minutes earlier, so 398 no longer opens a group.
        QVERIFY(list->contentHeight() <= total - gone.height());
    }

    // At the end of a long conversation, a new message moves what is shown up by its row
    // and paints that row only; the picture is the one a paint of the whole list gives.
    void newMessagePaintsOnlyItsRow() {
        Client c;
        QVERIFY(c.openLong());
        MessageListView* list = c.screen->listView();
        QWidget* viewport = list->viewport();
        // A glide left over from opening would paint during the measurement and count against the
        // new message.
        QTRY_COMPARE(list->scrollAnimation()->state(), QAbstractAnimation::Stopped);
        // The pointer rests over the list, as a reader's does.
        QTest::mouseMove(viewport, viewport->rect().center());
        // Lets any paint caused by the pointer's arrival finish before recording starts.
        QCoreApplication::processEvents();

        // Two rounds, so that the second starts from the state an earlier arrival left behind. The
        // text also serves as the message's id, which keeps the ids apart.
        for (const char* text : {"новое", "ещё одно, чуть длиннее первого"}) {
            // Made before the frame is pushed, so the arrival, the glide and the final paint are
            // all recorded.
            PaintRegions paints(viewport);
            QSignalSpy glided(list->scrollAnimation(), &QAbstractAnimation::finished);
            c.push({{"type", "new_message"},
                    {"message", message(text, "vera", text, at(kNoon) + 1000)}});
            QTRY_COMPARE(c.texts().last(), QString::fromUtf8(text));
            QTRY_VERIFY(!glided.isEmpty());
            // Delivers paints still queued at the end of the glide, so that both the region and
            // the screen are complete.
            QCoreApplication::processEvents();

            const int last = list->model()->rowCount() - 1;
            const QRect row = list->visualRect(list->model()->index(last, 0));
            QCOMPARE(row.bottom(), viewport->rect().bottom());
            QVERIFY2(paints.painted.contains(row), "the new row was not painted");
            // The bounding rectangle is used because a stray paint anywhere above would stretch it
            // and fail the limits below.
            const QRect strip = paints.painted.boundingRect();
            // The strip may not begin above the new row, and it must stay below a quarter of the
            // viewport's height.
            QVERIFY2(strip.top() >= row.top() && strip.height() < viewport->height() / 4,
                     qPrintable(QStringLiteral("painted %1 px from %2 of %3 px (row from %4)")
                                    .arg(strip.height())
                                    .arg(strip.top())
                                    .arg(viewport->height())
                                    .arg(row.top())));
            // Pixels moved by scrolling are never painted again, so a wrong shift would remain on
            // the screen. Comparing with a fresh paint finds it.
            const QImage shown = shownPixels(viewport);
            QCOMPARE(pixelsApart(shown, freshPixels(viewport)), 0);
            // Beside the other user's bubble, the page.
            QCOMPARE(shown.pixelColor(viewport->width() - 2, row.center().y()),
                     c.theme.palette().pageBackground);
        }
    }

    void newMessageScrollsToEnd() {
        Json list = Json::array();
        // Sixty rows overflow the window but stay under the first page of 100, and their times are
        // one millisecond apart so that their order is fixed.
        for (int i = 0; i < 60; ++i)
            list.push_back(message(QString::number(i), "vera", "сообщение " + QString::number(i),
                                   at(kNoon) - 100000 + i));
        Client c(QByteArray::fromStdString(Json{{"messages", list}}.dump()));
        QVERIFY(c.open());
        QScrollBar* bar = c.screen->listView()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
        // At the top, any scrolling to the end is plain to see in the bar's value.
        bar->setValue(0);
        // An edit does not scroll.
        c.push({{"type", "msg_edited"}, {"message_id", "0"}, {"text", "правка"}});
        QTRY_COMPARE(c.texts().first(), "правка~");
        // Longer than the 100 ms of the scroll animation, so one started by the edit would have
        // moved the bar by now.
        QTest::qWait(150);
        QCOMPARE(bar->value(), 0);
        c.push({{"type", "new_message"}, {"message", message("n", "me", "новое", at(kNoon))}});
        QPropertyAnimation* animation = c.screen->listView()->scrollAnimation();
        // The glide begins some time after the frame arrives, so its running state is polled for
        // before its settings are read.
        QTRY_COMPARE(animation->state(), QAbstractAnimation::Running);
        QCOMPARE(animation->duration(), 100);
        QCOMPARE(animation->easingCurve().type(), QEasingCurve::OutCubic);
        QTRY_VERIFY(bar->value() == bar->maximum() && bar->maximum() > 0);
    }

    void send_data() {
        QTest::addColumn<bool>("isPrivate");
        QTest::addColumn<bool>("answering");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expectedPost"); // JSON body, "" when nothing is posted
        QTest::addColumn<QString>("expectedPut");  // JSON body, "" when nothing is edited
        // The blanks around the text are cut off before it is posted.
        QTest::newRow("private plain")
            << true << false << false << "  hello  "
            << R"({"chat_id":"me_vera","chat_type":"private","sender_name":"Ваня","text":"hello"})"
            << "";
        QTest::newRow("channel plain")
            << false << false << false << "hi"
            << R"({"chat_id":"g1","chat_type":"group","sender_name":"Ваня","text":"hi"})"
            << "";
        QTest::newRow("answer")
            << true << true << false << "да"
            << R"({"chat_id":"me_vera","chat_type":"private","sender_name":"Ваня","text":"да","reply_to":"Вера","reply_text":"привет"})"
            << "";
        // Nothing but blanks is no message: nothing is sent and the field keeps what was typed.
        QTest::newRow("blanks only") << true << false << false << "   "
                                     << ""
                                     << "";
        QTest::newRow("edit") << true << false << true << "новый"
                              << ""
                              << R"({"text":"новый"})";
        // An edit differs from a new message here: blanks are trimmed to nothing, and the empty
        // text is still sent.
        QTest::newRow("blank edit sends empty text") << true << false << true << "  "
                                                     << ""
                                                     << R"({"text":""})";
        // With both modes on, only the edit goes out. Afterwards both must be off, as the checks
        // in send() show.
        QTest::newRow("answer and edit: the edit wins") << false << true << true << "x"
                                                        << ""
                                                        << R"({"text":"x"})";
    }
    void send() {
        QFETCH(bool, isPrivate);
        QFETCH(bool, answering);
        QFETCH(bool, editing);
        QFETCH(QString, typed);
        QFETCH(QString, expectedPost);
        QFETCH(QString, expectedPut);
        const QString chatId = isPrivate ? "me_vera" : "g1";
        Client c(history({message("v1", "vera", "привет", at(kNoon) - 9000),
                          message("m1", "me", "моё", at(kNoon) - 8000)}));
        c.fake.onJson("POST", "/api/messages", 201, "{}");
        c.fake.onJson("PUT", "/api/messages/m1", 200, "{}");
        QVERIFY(c.open(chatId, isPrivate));
        QTRY_COMPARE(c.texts().size(), 2);
        if (answering)
            c.screen->answer(c.screen->model()->messages().at(0));
        if (editing) {
            c.screen->startEdit(c.screen->model()->messages().at(1));
            QCOMPARE(c.screen->input()->toPlainText(), "моё");
            // startEdit has put the old text into the field; it is cleared so that the request
            // holds exactly what the table says was typed.
            c.screen->input()->clear();
        }
        c.type(typed);
        c.clickSend();
        // Neither request is expected. The wait gives a wrong one time to arrive, and the field
        // must be left as it was.
        if (expectedPost.isEmpty() && expectedPut.isEmpty()) {
            QTest::qWait(100);
            QVERIFY(c.fake.requestsTo("POST", "/api/messages").isEmpty());
            QCOMPARE(c.screen->input()->toPlainText(), typed);
            return;
        }
        // The field is cleared only after the service has accepted the message, so this also waits
        // for the answer.
        QTRY_COMPARE(c.screen->input()->toPlainText(), "");
        QVERIFY(!c.screen->replyingTo());
        QVERIFY(!c.screen->editingId());
        const auto posts = c.fake.requestsTo("POST", "/api/messages");
        const auto puts = c.fake.requestsTo("PUT", "/api/messages/m1");
        if (!expectedPost.isEmpty()) {
            QCOMPARE(posts.size(), 1);
            // Compared byte for byte, which fixes the order of the keys as well; the edit below is
            // compared as JSON.
            QCOMPARE(posts[0].body, expectedPost.toUtf8());
        } else {
            QCOMPARE(posts.size(), 0);
        }
        if (!expectedPut.isEmpty()) {
            QCOMPARE(puts.size(), 1);
            QCOMPARE(js(puts[0].body), js(expectedPut.toUtf8()));
            // Then the room hears of the edit.
            QTRY_COMPARE(c.fake.socket(0).textFrames.size(), 2);
            Json edit = Json::parse(expectedPut.toStdString());
            QCOMPARE(js(c.fake.socket(0).textFrames[1]),
                     js(Json({{"type", "edit"}, {"message_id", "m1"}, {"text", edit["text"]}})));
        }
        // The list only changes by events.
        QCOMPARE(c.texts(), QStringList({"привет", "моё"}));
    }

    void failedSendKeepsTextAndMode_data() {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("notice");
        QTest::newRow("refused post") << false << 403 << "Ошибка: Нет доступа к этому чату.";
        QTest::newRow("refused edit") << true << 403 << "Ошибка: Нет доступа к этому чату.";
        // The answer is an empty object, so there is no error text to show and the general word
        // takes its place after the prefix.
        QTest::newRow("refused without text") << false << 500 << "Ошибка: Ошибка";
    }
    void failedSendKeepsTextAndMode() {
        QFETCH(bool, editing);
        QFETCH(int, status);
        QFETCH(QString, notice);
        Client c(history({message("v1", "vera", "привет", at(kNoon) - 9000),
                          message("m1", "me", "моё", at(kNoon) - 8000)}));
        const QByteArray error = status == 403 ? R"({"error":"Нет доступа к этому чату."})" : "{}";
        c.fake.onJson("POST", "/api/messages", status, error);
        c.fake.onJson("PUT", "/api/messages/m1", status, error);
        QVERIFY(c.open());
        QTRY_COMPARE(c.texts().size(), 2);
        // Answering is on in every row, so the test also shows that a failed edit leaves the
        // answer it was started over.
        c.screen->answer(c.screen->model()->messages().at(0));
        if (editing)
            c.screen->startEdit(c.screen->model()->messages().at(1));
        c.type("!");
        // Read back from the field because its content depends on the mode: editing has already
        // put "моё" there before the "!" is typed.
        const QString text = c.screen->input()->toPlainText();
        c.clickSend();
        QTRY_VERIFY(Toast::current(&c.window));
        QCOMPARE(Toast::current(&c.window)->message(), notice);
        // rgb() leaves the alpha out, so a translucent notice still matches the palette's red.
        QCOMPARE(Toast::current(&c.window)->background().rgb(), Palette::dark().errorRed.rgb());
        QCOMPARE(c.screen->input()->toPlainText(), text);
        QVERIFY(c.screen->replyingTo());
        QVERIFY(c.screen->findChild<ReplyBar*>()->isVisible());
        QCOMPARE(c.screen->editingId().has_value(), editing);
        // Only the join has been sent: the room must not hear of an edit that the service refused.
        QCOMPARE(c.fake.socket(0).textFrames.size(), 1); // no "edit" frame
    }

    void groupsAndSeparators() {
        // 23:59 and 00:01 are two minutes apart but on different days, which sets the day
        // separator against the grouping by time.
        const QDateTime yesterday2359(kNoon.date().addDays(-1), QTime(23, 59));
        const QDateTime today0001(kNoon.date(), QTime(0, 1));
        Client c(
            history({message("o", "vera", "старое", at(QDateTime(QDate(2024, 3, 5), QTime(10, 0)))),
                     message("y", "vera", "вчера", at(yesterday2359)),
                     message("t1", "vera", "t1", at(today0001)),
                     message("t2", "vera", "t2", at(today0001) + 5 * 60000 + 30000),
                     message("t3", "vera", "t3", at(today0001) + 11 * 60000 + 30000),
                     message("t4", "me", "t4", at(today0001) + 11 * 60000 + 31000),
                     message("t5", "me", "t5", at(today0001) + 11 * 60000 + 32000)}));
        QVERIFY(c.open());
        QTRY_COMPARE(c.texts().size(), 7);
        // t1 has no star, since the same sender wrote two minutes earlier: a separator does not
        // open a group by itself. t2 comes 5 min 30 s after t1 and stays in the group, t3 comes
        // exactly 6 min after t2 and opens one, and t4 opens one by its sender.
        QCOMPARE(c.rows(), QStringList({"[5 марта 2024]", "*старое", "[Вчера]", "*вчера",
                                        "[Сегодня]", "t1", "t2", "*t3", "*t4", "t5"}));
        // Rows are read out by their text.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(c.screen->listView());
        QVERIFY(list);
        QStringList names;
        for (int i = 0; i < list->childCount(); ++i)
            names << list->child(i)->text(QAccessible::Name);
        QVERIFY2(names.contains("вчера") && names.contains("t5"), qPrintable(names.join('|')));
    }

    void search() {
        Client c(history({message("a", "vera", "Привет всем", at(kNoon) - 3 * 86400000LL),
                          message("b", "vera", "как дела", at(kNoon) - 2 * 86400000LL),
                          message("c", "vera", "приветик", at(kNoon) - 1000)}));
        QVERIFY(c.open());
        QTRY_COMPARE(c.texts().size(), 3);
        QAbstractButton* toggle = ui::button(c.screen, "Поиск");
        QVERIFY(toggle);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QLineEdit* field = ui::field(c.screen, "Поиск...");
        QVERIFY(field);
        QTRY_VERIFY(field->hasFocus());
        QVERIFY(c.screen->searching());
        ui::typeText(field, "ПРИВ");
        // The query is kept in lower case, so capital letters in what is typed or in the messages
        // make no difference.
        QCOMPARE(c.screen->searchQuery(), "прив");
        // The separators are made for the rows that are left: 10 March vanishes along with its
        // only message.
        QCOMPARE(c.rows(),
                 QStringList({"[9 марта 2024]", "*Привет всем", "[Сегодня]", "*приветик"}));
        // Typed behind "ПРИВ", so the whole query matches nothing and the empty notice replaces
        // the list.
        ui::typeText(field, "zzz");
        QVERIFY(c.showsEmpty());
        QTest::mouseClick(ui::button(c.screen, "Закрыть поиск"), Qt::LeftButton);
        QVERIFY(!c.screen->searching());
        QCOMPARE(c.screen->searchQuery(), "");
        QVERIFY(!ui::field(c.screen, "Поиск..."));
        // Three messages on three different days, each with its separator.
        QCOMPARE(c.rows().size(), 6);
        // Reopening starts from an empty query.
        QTest::mouseClick(ui::button(c.screen, "Поиск"), Qt::LeftButton);
        QCOMPARE(ui::field(c.screen, "Поиск...")->text(), "");
    }

    void actionSheet() {
        Client c(history({message("v1", "vera", "чужое", at(kNoon) - 9000),
                          message("m1", "me", "моё", at(kNoon) - 8000)}));
        c.fake.onJson("DELETE", "/api/messages/m1", 200, "{}");
        QVERIFY(c.open());
        QTRY_COMPARE(c.texts().size(), 2);

        BottomSheet* sheet = c.openSheet(c.rowOf("чужое"));
        QVERIFY(sheet);
        // Another person's message offers neither editing nor deleting; the user's own has all
        // four entries.
        QCOMPARE(sheetLabels(sheet), QStringList({"Ответить", "Копировать"}));
        choose(sheet, "Копировать");
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), "чужое");
        // The sheet must be gone before the next one is opened, or current() could still return
        // the old one.
        QTRY_VERIFY(!BottomSheet::current(&c.window));

        sheet = c.openSheet(c.rowOf("чужое"));
        choose(sheet, "Ответить");
        QTRY_VERIFY(c.screen->replyingTo());
        QCOMPARE(c.screen->replyingTo()->id, "v1");
        auto* bar = c.screen->findChild<ReplyBar*>();
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->senderName(), "Вера");
        QCOMPARE(bar->text(), "чужое");
        QTRY_VERIFY(c.screen->input()->hasFocus());

        sheet = c.openSheet(c.rowOf("моё"));
        QCOMPARE(sheetLabels(sheet),
                 QStringList({"Ответить", "Редактировать", "Копировать", "Удалить"}));
        choose(sheet, "Редактировать");
        QTRY_COMPARE(c.screen->editingId(), std::optional<QString>("m1"));
        QCOMPARE(c.screen->input()->toPlainText(), "моё");
        QVERIFY(c.screen->replyingTo()); // the answer stays

        // Dismissing runs nothing.
        sheet = c.openSheet(c.rowOf("моё"));
        // Keys go to the widget with the focus inside the sheet, or to the sheet itself when
        // nothing in it has the focus.
        QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet, Qt::Key_Escape);
        QTRY_VERIFY(!BottomSheet::current(&c.window));
        // Escape closes the sheet at once, but a deletion sent by mistake would need a moment to
        // reach the service.
        QTest::qWait(50);
        QVERIFY(c.fake.requestsTo("DELETE", "/api/messages/m1").isEmpty());

        sheet = c.openSheet(c.rowOf("моё"));
        choose(sheet, "Удалить");
        QTRY_COMPARE(c.fake.requestsTo("DELETE", "/api/messages/m1").size(), 1);
        // A successful request alone leaves the row in place; the list waits for the service's own
        // event.
        QCOMPARE(c.texts().size(), 2); // gone only with "msg_deleted"
        c.push({{"type", "msg_deleted"}, {"message_id", "m1"}});
        QTRY_COMPARE(c.texts(), QStringList{"чужое"});
    }

    // Thirty messages of a megabyte each: the window keeps turning while they arrive and
    // show, each shows its start with "Показать полностью", and copying and search still
    // take the whole text.
    void longTextsShowTheirStartWithoutStalling() {
        constexpr int kCount = 30;
        // 55,555 copies of 18 characters, or 999,990 in all. The tail added below stands after
        // them, far beyond what a shortened row shows, so finding it proves that the whole text is
        // used.
        const QString filler = QStringLiteral("lorem ipsum dolor ").repeated(1000 * 1000 / 18);
        Json body = Json::object();
        body["messages"] = Json::array();
        for (int i = 0; i < kCount; ++i)
            body["messages"].push_back(message(QString::number(i), "vera",
                                               filler + "хвост" + QString::number(i),
                                               at(kNoon) - (kCount - i) * 1000));
        // Longest the window may go without a turn. The whole text laid out on the UI
        // thread stalled it for over a second here; now it is a few tens of milliseconds.
        constexpr qint64 kStallBoundMs = 500;
        Client c(QByteArray::fromStdString(body.dump()));
        // Started before the screen opens, so that receiving and laying out the history is
        // measured too.
        const StallMeter meter;
        QVERIFY(c.open());
        QTRY_COMPARE_WITH_TIMEOUT(c.screen->model()->messageCount(), qsizetype(kCount), 30000);
        MessageListView* list = c.screen->listView();
        const int last = c.rowOf(filler + "хвост29");
        const QModelIndex index = list->model()->index(last, 0);
        // The delegate stores heights when it measures rows, so a filled cache shows that the list
        // has drawn something.
        QTRY_VERIFY(list->delegate()->cachedHeights() > 0); // drawn
        // The user reads up through all of them, one turn of the wheel at a time.
        const QPoint centre = list->viewport()->rect().center();
        // The loop also ends as soon as the bound is broken, so a slow run fails at the check
        // below and does not crawl through all the notches first.
        for (int notch = 0; notch < 2000 && list->verticalScrollBar()->value() > 0 &&
                            meter.longestMs() < kStallBoundMs;
             ++notch) {
            QWheelEvent wheel(centre, list->viewport()->mapToGlobal(centre), QPoint(),
                              QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(list->viewport(), &wheel);
            QTest::qWait(1); // a turn of the event loop: the rows come into view and paint
        }
        QVERIFY2(meter.longestMs() < kStallBoundMs, qPrintable(QString::number(meter.longestMs())));
        // Shows that the loop ended at the top and not because it ran out of notches, so every row
        // has been passed.
        QCOMPARE(list->verticalScrollBar()->value(), 0);
        // Guards the measurement itself: a meter that hardly ran would report a short stall
        // whatever happened.
        QVERIFY(meter.turns() > 10);

        // The link under the shortened text shows it whole.
        list->scrollTo(index);
        const QRect link = list->delegate()->expandRect(index, list->visualRect(index));
        QVERIFY(!link.isEmpty());
        const int shortHeight = list->visualRect(index).height();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, link.center());
        QTRY_VERIFY(c.screen->model()->isExpanded(QStringLiteral("29")));
        // Once the row is expanded there is nothing left to open, so the link has no place any
        // more.
        QVERIFY(list->delegate()->expandRect(index, list->visualRect(index)).isEmpty());
        // A loose bound that only the whole text can meet, as the exact height depends on the
        // fonts.
        QVERIFY(list->visualRect(index).height() > shortHeight * 10);

        // From the keyboard: Enter on the current row, or the entry of the action sheet.
        const int previous = c.rowOf(filler + "хвост28");
        list->setFocus();
        list->setCurrentIndex(list->model()->index(previous, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(c.screen->model()->isExpanded(QStringLiteral("28")));
        BottomSheet* sheet = c.openSheet(c.rowOf(filler + "хвост0"));
        QVERIFY(sheet);
        // The extra entry stands first and is offered only while the text is shortened; the sheet
        // opened after expanding lacks it.
        QCOMPARE(sheetLabels(sheet), QStringList({"Показать полностью", "Ответить", "Копировать"}));
        choose(sheet, "Копировать");
        // The clipboard gets the entire megabyte while the row still shows only its start.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), filler + "хвост0");
        QTRY_VERIFY(!BottomSheet::current(&c.window));
        sheet = c.openSheet(c.rowOf(filler + "хвост0"));
        choose(sheet, "Показать полностью");
        QTRY_VERIFY(c.screen->model()->isExpanded(QStringLiteral("0")));
        QTRY_VERIFY(!BottomSheet::current(&c.window));
        sheet = c.openSheet(c.rowOf(filler + "хвост0"));
        QCOMPARE(sheetLabels(sheet), QStringList({"Ответить", "Копировать"}));
        QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet, Qt::Key_Escape);
        QTRY_VERIFY(!BottomSheet::current(&c.window));

        // Search reads past what is shown.
        QTest::mouseClick(ui::button(c.screen, "Поиск"), Qt::LeftButton);
        // Among the tails 0 to 29, "хвост17" fits exactly one message, whereas "хвост1" would fit
        // eleven.
        ui::typeText(ui::field(c.screen, "Поиск..."), "хвост17");
        QTRY_COMPARE(c.screen->model()->rowCount(), 2); // the day and the message
        QCOMPARE(c.screen->model()->messageAt(1).id, QStringLiteral("17"));
    }

    // The sheet acts on the message pressed, even when the rows move before it opens.
    void longPressKeepsThePressedMessage() {
        Client c(history({message("m1", "me", "первое", at(kNoon) - 3000),
                          message("m2", "me", "второе", at(kNoon) - 2000),
                          message("m3", "me", "третье", at(kNoon) - 1000)}));
        // Both deletions would succeed, so acting on the wrong message would show up as a request
        // for m3 and not as an error.
        c.fake.onJson("DELETE", "/api/messages/m2", 200, "{}");
        c.fake.onJson("DELETE", "/api/messages/m3", 200, "{}");
        QVERIFY(c.open());
        QTRY_COMPARE(c.texts().size(), 3);
        MessageListView* list = c.screen->listView();
        const QModelIndex index = list->model()->index(c.rowOf("второе"), 0);
        const QPoint centre = list->delegate()->bubbleRect(index, list->visualRect(index)).center();
        // Pressed and not released, so the time for a long press is running while the list changes
        // underneath.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centre);
        // Before the press counts as long, the first message goes: "третье" takes its row.
        c.push({{"type", "msg_deleted"}, {"message_id", "m1"}});
        // The change has to be in the list before the sheet opens; otherwise the test would not
        // cover rows that move during a press.
        QTRY_COMPARE(c.texts(), (QStringList{"второе", "третье"}));
        QTRY_VERIFY(BottomSheet::current(&c.window));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centre);
        choose(BottomSheet::current(&c.window), "Удалить");
        QTRY_COMPARE(c.fake.requestsTo("DELETE", "/api/messages/m2").size(), 1);
        // One correct request does not rule out a second, wrong one, so that one gets time to
        // arrive before it is counted.
        QTest::qWait(100);
        QCOMPARE(c.fake.requestsTo("DELETE", "/api/messages/m3").size(), 0);
    }

    // A quote whose text the service holds as a number still shows the message.
    void quoteOfAnyTypeKeepsTheMessage() {
        Json odd = message("m1", "vera", "ответ", at(kNoon));
        odd["reply_to"] = "Ваня";
        // Parsing must turn the number into text and not reject the message because a string was
        // expected.
        odd["reply_text"] = 42;
        Client c(history({odd}));
        QVERIFY(c.open());
        QTRY_COMPARE(c.texts(), QStringList{"ответ"});
        QVERIFY(!c.showsEmpty());
        QCOMPARE(c.screen->model()->messages().first().replyTo->text, "42");
        // A screen reader hears who wrote it, whom it answers and when; the date above it
        // is a heading that keyboard moves skip.
        const MessageListModel* m = c.screen->model();
        const QModelIndex row = m->index(c.rowOf("ответ"));
        QCOMPARE(row.data(Qt::AccessibleDescriptionRole).toString(),
                 "Вера, в ответ на Ваня, 12:00");
        // Row 0 is the date. Without any flags it can be neither selected nor reached with the
        // keys, while the message below it stays enabled.
        QCOMPARE(m->flags(m->index(0)), Qt::NoItemFlags);
        QVERIFY(m->flags(row) & Qt::ItemIsEnabled);
    }

    void longPressOpensSheetTapDoesNot() {
        Client c(history({message("v1", "vera", "чужое", at(kNoon) - 9000)}));
        QVERIFY(c.open());
        QTRY_COMPARE(c.texts().size(), 1);
        MessageListView* list = c.screen->listView();
        const QModelIndex index = list->model()->index(c.rowOf("чужое"), 0);
        const QPoint centre = list->delegate()->bubbleRect(index, list->visualRect(index)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        // Longer than the press time, so a timer that the release failed to stop would have opened
        // the sheet by now.
        QTest::qWait(MessageListView::kLongPressMs + 100);
        QVERIFY(!BottomSheet::current(&c.window));
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centre);
        // Opens while the button is still held down; the release that follows must not close it or
        // count as a click on it.
        QTRY_VERIFY(BottomSheet::current(&c.window));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centre);
        QVERIFY(BottomSheet::current(&c.window));
    }

    void inputGrowsAndCtrlEnterSends() {
        Client c;
        c.fake.onJson("POST", "/api/messages", 201, "{}");
        QVERIFY(c.open());
        MessageInput* input = c.screen->input();
        const int oneLine = input->height();
        QCOMPARE(input->shownLines(), 1);
        c.type("a");
        // Return alone starts a new line; only together with Ctrl does it send.
        QTest::keyClick(input, Qt::Key_Return);
        c.type("b");
        QCOMPARE(input->toPlainText(), "a\nb");
        QCOMPARE(input->shownLines(), 2);
        QVERIFY(input->height() > oneLine);
        // Two lines and five more make seven, which is enough to reach the limit of shown lines.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(input->shownLines(), MessageInput::kMaxLines);
        const int full = input->height();
        QTest::keyClick(input, Qt::Key_Return);
        // Beyond the limit the text goes on growing inside a field of fixed height.
        QCOMPARE(input->height(), full);
        QVERIFY(c.fake.requestsTo("POST", "/api/messages").isEmpty());
        QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE(c.fake.requestsTo("POST", "/api/messages").size(), 1);
        // The empty lines at the end are trimmed, while the break between the letters is kept and
        // appears escaped in the JSON.
        QCOMPARE(js(body(c.fake.requestsTo("POST", "/api/messages")[0])["text"]), R"("a\nb")");
        QTRY_COMPARE(input->shownLines(), 1);
    }

    void backAndDispose() {
        Client c;
        QVERIFY(c.open());
        QTest::mouseClick(ui::button(c.screen, "Назад"), Qt::LeftButton);
        QCOMPARE(c.backs, 1);
        // Watching starts before the deletion, as the socket may close soon after the screen is
        // gone.
        QSignalSpy closed(&c.fake, &FakeService::socketClosed);
        // Deleting the screen has to close its connection too; a room that outlived it would go on
        // receiving events.
        delete c.screen;
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!c.fake.socket(0).open);
    }

    void restylesOnThemeChange() {
        Client c(history({message("m1", "me", "моё", at(kNoon) - 8000)}));
        QVERIFY(c.open());
        QTRY_COMPARE(c.texts().size(), 1);
        MessageListView* list = c.screen->listView();
        const QModelIndex index = list->model()->index(c.rowOf("моё"), 0);
        const QRect bubble = list->delegate()->bubbleRect(index, list->visualRect(index));
        // Halfway across and three pixels below the top edge, so that the sample falls on the
        // bubble's fill and not on its text.
        const QPoint inside = bubble.topLeft() + QPoint(bubble.width() / 2, 3);
        const auto expected = [](const Palette& p) {
            // accent at 25 % over the page background
            const QColor a = p.accent, b = p.pageBackground;
            // Each channel is mixed on its own: an accent of 200 over a page of 40 gives 50 + 30 =
            // 80.
            return QColor(qRound(a.red() * 0.25 + b.red() * 0.75),
                          qRound(a.green() * 0.25 + b.green() * 0.75),
                          qRound(a.blue() * 0.25 + b.blue() * 0.75));
        };
        // Three steps of tolerance per channel absorb the rounding of the blend.
        const auto close = [](QColor x, QColor y) {
            return qAbs(x.red() - y.red()) <= 3 && qAbs(x.green() - y.green()) <= 3 &&
                   qAbs(x.blue() - y.blue()) <= 3;
        };
        QVERIFY(close(ui::pixel(list->viewport(), inside), expected(Palette::dark())));
        c.theme.toggle();
        // The same point is used again: a change of theme alters colours but not the layout, so
        // the bubble has not moved.
        QTRY_VERIFY(close(ui::pixel(list->viewport(), inside), expected(Palette::light())));
    }

    void outageShowsLineAndHeals() {
        const QString offline = "Нет соединения. Переподключение…";
        const qint64 noon = at(kNoon);
        Client c(history({message("m1", "vera", "первое", noon - 9000),
                          message("m2", "vera", "второе", noon - 8000)}));
        QVERIFY(c.open());
        QTRY_COMPARE(c.texts(), QStringList({"первое", "второе"}));
        QVERIFY(!ui::label(c.screen, offline));

        c.fake.setRefusingSockets(true);
        // The drop comes after refusal is switched on, so the room can't reconnect at once and the
        // notice stays until the service accepts again.
        c.fake.closeSocket(0, 1001);
        QTRY_VERIFY(ui::label(c.screen, offline));

        // Sending still goes over REST: a failure keeps the text, a success shows it.
        Json stored = Json::object();
        stored["message"] = message("m4", "me", "без связи", noon - 1000);
        // The answers are used up in order: the first click gets the failure and the second the
        // stored message.
        c.fake.onSequence(
            "POST", "/api/messages",
            {FakeService::Reply{503, {}, R"({"error":"Сервис недоступен"})", 0},
             FakeService::Reply{200, {}, QByteArray::fromStdString(stored.dump()), 0}});
        c.type("без связи");
        c.clickSend();
        QTRY_VERIFY(Toast::current(&c.window));
        QCOMPARE(Toast::current(&c.window)->message(), "Ошибка: Сервис недоступен");
        QCOMPARE(c.screen->input()->toPlainText(), "без связи");
        // Nothing is typed again: the text kept from the failed attempt is what gets sent.
        c.clickSend();
        // With no socket there is no event to bring the message, so it is listed from the answer
        // to the request.
        QTRY_COMPARE(c.texts(), QStringList({"первое", "второе", "без связи"}));
        QCOMPARE(c.screen->input()->toPlainText(), "");
        QVERIFY(ui::label(c.screen, offline));

        // Meanwhile Вера edited one message, deleted another and wrote a new one.
        Json edited = message("m1", "vera", "первое!", noon - 9000);
        edited["edited"] = true;
        c.fake.onJson("GET", "/api/messages", 200,
                      history({message("m4", "me", "без связи", noon - 1000), edited,
                               message("m3", "vera", "в паузе", noon - 5000)}));
        // The new history is in place before sockets are accepted, because the room reads it as
        // soon as it is connected again.
        c.fake.setRefusingSockets(false);
        QTRY_VERIFY(!ui::label(c.screen, offline));
        // m2 at noon - 8000 lies between m1 and m4, which were both read, so its absence counts as
        // a deletion. m4 is in the list and in the history and must appear once.
        QTRY_COMPARE(c.texts(), QStringList({"первое!~", "в паузе", "без связи"}));
        QTRY_VERIFY(!c.fake.socket(1).textFrames.isEmpty());
        // The first frame on the new socket has to be a join, or the service would not know whom
        // to send events to.
        QVERIFY(c.fake.socket(1).textFrames.first().contains(R"("uid":"me")"));

        // Live on the new connection.
        c.fake.sendText(
            1, QByteArray::fromStdString(Json{{"type", "new_message"},
                                              {"message", message("m5", "vera", "снова тут", noon)}}
                                             .dump()));
        QTRY_COMPARE(c.texts(), QStringList({"первое!~", "в паузе", "без связи", "снова тут"}));
    }
};

// The tests need real widgets, painting and a clipboard, so this main creates a full QApplication.
QTEST_MAIN(TestChatScreen)
#include "tst_chat_screen.moc"
