// A conversation's rules without a screen: a message is listed once whichever way it
// comes, an outage's history is merged by id, and older pages are read until none is left.
#include "services/conversation.h"
#include "services/listed_messages.h"
#include "support/client_fixture.h"
#include "support/history_body.h"

#include <QSignalSpy>
#include <QTest>

namespace {

const ChatRoom::Options kFast{{20, 80}};

// Аня's message `seconds` after a fixed instant.
Json wireMessage(const QString& id, const QString& text, qint64 seconds) {
    // The sender "a" is also the user whose conversation Fixture opens, so these are the reader's
    // own messages. With seconds = 5 the time is 1700000005000.
    return wireMessage(id, QStringLiteral("a"), QStringLiteral("Аня"), text,
                       1700000000000 + seconds * 1000);
}

// Serves for socket frames and for HTTP bodies alike, since both are plain JSON text.
QByteArray frame(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

QByteArray newMessage(const QString& id, const QString& text, qint64 seconds) {
    return frame({{"type", "new_message"}, {"message", wireMessage(id, text, seconds)}});
}

// What a reader lists, kept as plainly as possible: the conversation's signals applied to
// a list of messages.
struct Listing : ListedMessages {
    QList<MessageModel> shown;
    // Gets one entry for each replaced signal, so its size tells how often the list was swapped as
    // a whole, and its last entry why. Single additions, edits and removals leave it alone.
    QList<Conversation::Whole> wholes;

    bool contains(const QString& id) const override { return indexOf(id) >= 0; }
    QList<MessageModel> messages() const override { return shown; }
    // The list runs from oldest to newest, so the oldest message is at the front. The pointer goes
    // into shown and holds only until that list changes.
    const MessageModel* oldest() const override { return shown.isEmpty() ? nullptr : &shown[0]; }

    qsizetype indexOf(const QString& id) const {
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (shown[i].id == id)
                return i;
        }
        return -1;
    }
    // One "id:text" per message, with "~" after an edited one: m1 edited to "1" gives "m1:1~". A
    // message listed twice appears twice, which is how the tests notice a duplicate.
    QString texts() const {
        QStringList out;
        for (const MessageModel& m : shown)
            out << m.id + ":" + m.text + (m.edited ? "~" : "");
        return out.join(u' ');
    }

    // The handlers apply the signals without checks of their own: added appends even if the id is
    // already there, so keeping a message single is left to the conversation. They capture this,
    // so the listing must outlive the conversation.
    void follow(Conversation& c) {
        QObject::connect(&c, &Conversation::replaced,
                         [this](const QList<MessageModel>& messages, Conversation::Whole why) {
                             shown = messages;
                             wholes << why;
                         });
        QObject::connect(&c, &Conversation::added,
                         [this](const MessageModel& message) { shown << message; });
        QObject::connect(&c, &Conversation::edited, [this](const QString& id, const QString& text) {
            if (const qsizetype at = indexOf(id); at >= 0) {
                shown[at].text = text;
                shown[at].edited = true;
            }
        });
        QObject::connect(&c, &Conversation::removed, [this](const QString& id) {
            shown.removeIf([&id](const MessageModel& m) { return m.id == id; });
        });
    }
};

// A conversation "a_b" of the user "a" against a FakeService, and what it listed.
struct Fixture : ServiceFixture {
    // Declared before the conversation, so it is destroyed after it; the conversation is built on
    // this listing and signals into it.
    Listing listing;
    std::unique_ptr<Conversation> conversation;

    explicit Fixture(HistoryLoader::Pages pages = {})
        : conversation(std::make_unique<Conversation>(api, listing,
                                                      Conversation::Chat{"a_b", true, "a", "Аня"},
                                                      Conversation::Options{kFast, pages})) {
        // Connected before start() can be called, so the signal for the opening page is not
        // missed.
        listing.follow(*conversation);
    }

    // Started, the first page listed and the room joined on socket `socket`.
    bool start(int socket = 0) {
        conversation->start();
        return QTest::qWaitFor([this, socket] {
            // The count is checked before socket(socket) is touched, which keeps the index in
            // range. The first text frame on a socket is taken as the join; if any of the three
            // conditions stays unmet, the wait times out and start() returns false.
            return !listing.wholes.isEmpty() && fake.socketCount() == socket + 1 &&
                   !fake.socket(socket).textFrames.isEmpty();
        });
    }
    bool send(const QString& text) {
        bool done = false;
        bool failed = false;
        // The lambda captures nothing and gets everything as parameters. Captures would live in
        // the lambda object, which is gone at the end of this statement while the coroutine may
        // still be suspended; parameters are kept in the coroutine's own frame.
        [](Conversation& c, QString t, bool& done, bool& failed) -> QCoro::Task<void> {
            try {
                co_await c.send(std::move(t), std::nullopt);
            } catch (...) {
                // Set before done, because done alone ends the wait below. A time-out and a failed
                // post both make send() return false.
                failed = true;
            }
            done = true;
        }(*conversation, text, done, failed);
        return QTest::qWaitFor([&done] { return done; }) && !failed;
    }
    // Asks for an older page and lists it, as the reader does; whether a page came.
    void startLoadOlder(bool forSearch, std::optional<bool>& loaded) {
        [](Conversation& c, Listing& listing, bool forSearch,
           std::optional<bool>& out) -> QCoro::Task<void> {
            QList<MessageModel> older = co_await c.loadOlder(forSearch);
            // There is no suspension between setting the result and putting the page in front, so
            // whoever sees a value also sees the longer list. An empty page counts as false and
            // leaves the list as it was.
            out = !older.isEmpty();
            listing.shown = older + listing.shown;
        }(*conversation, listing, forSearch, loaded);
    }
    // An empty optional means the call did not finish in time. It equals neither true nor false,
    // so a hanging load fails the comparison in either kind of test.
    std::optional<bool> loadOlder(bool forSearch = false) {
        std::optional<bool> loaded;
        startLoadOlder(forSearch, loaded);
        return QTest::qWaitFor([&loaded] { return loaded.has_value(); }) ? loaded : std::nullopt;
    }
};

} // namespace

// Each test builds a Fixture of its own and scripts the history before start(), because starting
// reads the first page at once.
class TestConversation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ownPostIsListedOnce_data() {
        // The answer to the post and the room's event can both carry m1. The rows vary which of
        // them brings it and which comes first; the list must be the same each time.
        QTest::addColumn<bool>("answerHasMessage");
        QTest::addColumn<bool>("eventFirst");
        QTest::addColumn<bool>("eventComes");
        QTest::newRow("answer, then the room's event") << true << false << true;
        QTest::newRow("the room's event, then the answer") << true << true << true;
        QTest::newRow("answer, no event (connection down)") << true << false << false;
        QTest::newRow("answer without the message: the event lists it") << false << false << true;
    }
    void ownPostIsListedOnce() {
        QFETCH(bool, answerHasMessage);
        QFETCH(bool, eventFirst);
        QFETCH(bool, eventComes);
        Fixture f;
        f.fake.onJson("GET", "/api/messages", 200, history({}));
        const Json answer =
            answerHasMessage ? Json{{"message", wireMessage("m1", "привет", 5)}} : Json::object();
        // When the event is to come first, the answer is held for 300 ms so that the event
        // overtakes it.
        f.fake.onJson("POST", "/api/messages", 200, frame(answer), eventFirst ? 300 : 0);
        QVERIFY(f.start());
        // Connected after start(), when the read of the first page is already over, so the request
        // that triggers the event is the post.
        if (eventFirst) {
            // While the post is on its way, the room already tells of it.
            connect(&f.fake, &FakeService::requestReceived, &f.fake,
                    [&f] { f.fake.sendText(0, newMessage("m1", "привет", 5)); });
        }
        QVERIFY(f.send("привет"));
        if (eventComes && !eventFirst)
            f.fake.sendText(0, newMessage("m1", "привет", 5));
        if (eventComes)
            QTRY_VERIFY(f.listing.contains("m1"));
        // A later event marks the moment everything before it has arrived.
        f.fake.sendText(0, newMessage("m2", "потом", 6));
        QTRY_VERIFY(f.listing.contains("m2"));
        // Had the answer and the event both listed m1, it would stand here twice.
        QCOMPARE(f.listing.texts(), "m1:привет m2:потом");
        const auto posts = f.fake.requestsTo("POST", "/api/messages");
        QCOMPARE(posts.size(), 1);
        const Json body = Json::parse(posts.first().body.toStdString());
        QCOMPARE(QString::fromStdString(body.value("chat_id", "")), "a_b");
        QCOMPARE(QString::fromStdString(body.value("chat_type", "")), "private");
        QCOMPARE(QString::fromStdString(body.value("sender_name", "")), "Аня");
    }

    void ownPostDeletedBeforeItsEventIsListedAgain() {
        // The pending echo does not swallow a message that is no longer listed.
        Fixture f;
        f.fake.onJson("GET", "/api/messages", 200, history({}));
        f.fake.onJson("POST", "/api/messages", 200,
                      frame({{"message", wireMessage("m1", "привет", 5)}}));
        QVERIFY(f.start());
        QVERIFY(f.send("привет"));
        f.fake.sendText(0, R"({"type":"msg_deleted","message_id":"m1"})");
        // This wait is needed: before the deletion is applied the list already reads "m1:привет",
        // and the last check would pass without the second event having done anything.
        QTRY_VERIFY(!f.listing.contains("m1"));
        f.fake.sendText(0, newMessage("m1", "привет", 5));
        QTRY_COMPARE(f.listing.texts(), "m1:привет");
    }

    void failedPostThrowsAndListsNothing() {
        Fixture f;
        f.fake.onJson("GET", "/api/messages", 200, history({}));
        f.fake.onJson("POST", "/api/messages", 500, R"({"error":"нет"})");
        QVERIFY(f.start());
        QVERIFY(!f.send("привет"));
        QCOMPARE(f.listing.texts(), "");
    }

    void editGoesToTheServiceThenTheRoom() {
        Fixture f;
        f.fake.onJson("GET", "/api/messages", 200, history({wireMessage("m1", "раз", 1)}));
        // The answer is held for 200 ms, which leaves time to look at the room while the service
        // has the edit but has not yet confirmed it.
        f.fake.onJson("PUT", "/api/messages/m1", 200, "{}", 200);
        QVERIFY(f.start());
        bool done = false;
        [](Conversation& c, bool& done) -> QCoro::Task<void> {
            co_await c.edit("m1", "два");
            done = true;
        }(*f.conversation, done);
        // Nothing goes to the room before the service has taken the edit.
        QTRY_COMPARE(f.fake.requestsTo("PUT", "/api/messages/m1").size(), 1);
        // The one frame is the join from start(); the edit would be the second.
        QCOMPARE(f.fake.socket(0).textFrames.size(), 1);
        QTRY_VERIFY(done);
        QTRY_COMPARE(f.fake.socket(0).textFrames.size(), 2);
        // Compared as parsed JSON, so the order of the keys does not matter. The client sends the
        // type "edit", while the room's own event for others is "msg_edited".
        QVERIFY(Json::parse(f.fake.socket(0).textFrames.last().toStdString()) ==
                (Json{{"type", "edit"}, {"message_id", "m1"}, {"text", "два"}}));
    }

    void outageHistoryIsMergedById() {
        Fixture f;
        f.fake.onJson("GET", "/api/messages", 200,
                      history({wireMessage("m1", "раз", 1), wireMessage("m2", "два", 2),
                               wireMessage("m3", "три", 3)}));
        QVERIFY(f.start());
        QCOMPARE(f.listing.texts(), "m1:раз m2:два m3:три");
        QCOMPARE(f.listing.wholes, QList<Conversation::Whole>{Conversation::Whole::Opening});
        // Created after start(), so it counts the changes of the outage alone: one to Lost and one
        // back to Live.
        QSignalSpy links(f.conversation.get(), &Conversation::linkChanged);

        // During the gap: m2 was edited, m3 deleted, m4 posted. An event that comes while
        // the history is read again is newer than it and stays.
        f.fake.onJson("GET", "/api/messages", 200,
                      history({wireMessage("m1", "раз", 1), wireMessage("m2", "два!", 2),
                               wireMessage("m4", "четыре", 4)}),
                      300);
        f.fake.clearRequests();
        // Closed only now, with the new history scripted and the old requests cleared, so the read
        // after the reconnect gets the new answer and the counts below leave out the opening read.
        f.fake.closeSocket(0, 1001);
        QTRY_COMPARE(f.conversation->link(), ChatRoom::Link::Lost);
        QTRY_VERIFY(f.fake.socketCount() == 2 && !f.fake.socket(1).textFrames.isEmpty());
        QTRY_COMPARE(f.fake.requestsTo("GET", "/api/messages").size(), 1);
        // The read has been requested and its answer is held for 300 ms, so this event gets in
        // ahead of it. The answer still has "раз" for m1; that "1" remains shows that the older
        // text does not overwrite the event.
        f.fake.sendText(1, frame({{"type", "msg_edited"}, {"message_id", "m1"}, {"text", "1"}}));
        QTRY_COMPARE(f.listing.texts(), "m1:1~ m2:два!~ m4:четыре");
        QCOMPARE(f.conversation->link(), ChatRoom::Link::Live);
        QCOMPARE(links.size(), 2);
        // One read again, of the whole history, and no page of the first read again.
        const auto reads = f.fake.requestsTo("GET", "/api/messages");
        QCOMPARE(reads.size(), 1);
        QCOMPARE(reads.first().query,
                 (QList<QPair<QString, QString>>{{"chat_id", "a_b"}, {"chat_type", "private"}}));
        // Still the opening entry alone: the merge reached the list as single changes, an edit for
        // m2 (hence its "~"), a removal for m3 and an addition for m4, not as a new whole list.
        QCOMPARE(f.listing.wholes.size(), 1);
    }

    void olderPagesUntilNoneIsLeft() {
        // Ten messages, pages of four: the first page, two older ones, then nothing is asked.
        Fixture f({4, 4, 8});
        // Plays a service that holds m0 to m9 and cuts pages from the end. With before=m6 and
        // limit=4, end is 6 and the loop gives m2 to m5; the message named by before is not part
        // of the page.
        f.fake.onRequest("GET", "/api/messages", [](const FakeService::Request& request) {
            int end = 10;
            int limit = 10;
            for (const auto& [key, value] : request.query) {
                if (key == "before")
                    end = value.mid(1).toInt();
                if (key == "limit")
                    limit = value.toInt();
            }
            std::vector<Json> page;
            // The clamp matters on the last page: with before=m2 and limit=4 the start would be
            // -2, and the page is m0 and m1.
            for (int n = std::max(0, end - limit); n < end; ++n)
                page.push_back(wireMessage(QStringLiteral("m%1").arg(n), "т", n));
            Json body = {{"messages", page}};
            return FakeService::Reply{200, {}, frame(body)};
        });
        QVERIFY(f.start());
        QCOMPARE(f.listing.texts(), "m6:т m7:т m8:т m9:т");
        QCOMPARE(f.loadOlder(), true);
        QCOMPARE(f.listing.shown.size(), 8);
        // The page came full, four messages for a limit of four, so there may be more.
        QVERIFY(!f.conversation->complete());
        QCOMPARE(f.loadOlder(), true);
        QCOMPARE(f.listing.shown.first().id, "m0");
        // The last page held two messages for a limit of four. That shortfall is the sign of the
        // end, since the answer carries no other, and the next call returns false without a
        // request.
        QVERIFY(f.conversation->complete());
        QCOMPARE(f.loadOlder(), false);
        QStringList asked;
        for (const auto& request : f.fake.requestsTo("GET", "/api/messages"))
            asked << QString::fromLatin1(request.rawQuery);
        // The raw query is compared, so the order of the parameters counts too. Each before names
        // the message that was oldest in the list when the page was asked for: m6, then m2.
        QCOMPARE(asked, (QStringList{"chat_id=a_b&chat_type=private&limit=4",
                                     "chat_id=a_b&chat_type=private&limit=4&before=m6",
                                     "chat_id=a_b&chat_type=private&limit=4&before=m2"}));
    }

    void olderPageNotAskedTwiceAtOnce() {
        Fixture f({2, 2, 2});
        f.fake.onSequence(
            "GET", "/api/messages",
            {{200, {}, history({wireMessage("m8", "т", 8), wireMessage("m9", "т", 9)})},
             {200, {}, history({wireMessage("m6", "т", 6), wireMessage("m7", "т", 7)}), 300}});
        QVERIFY(f.start());
        std::optional<bool> first;
        // Returns as soon as the coroutine waits for the answer, which is held for 300 ms, so the
        // next call finds this load still running.
        f.startLoadOlder(false, first);
        // Asked again while the page is on its way: nothing more is read.
        QCOMPARE(f.loadOlder(), false);
        // The refused second call must not disturb the first, which still gets its page. Of the
        // two reads counted below, one is the opening page.
        QTRY_COMPARE(first, std::optional<bool>(true));
        QCOMPARE(f.fake.requestsTo("GET", "/api/messages").size(), 2);
        QCOMPARE(f.listing.texts(), "m6:т m7:т m8:т m9:т");
    }

    void failedOlderPageReportsNoPage() {
        // A search goes on while pages come; a failed one must end it, not repeat at once.
        Fixture f({2, 2, 2});
        f.fake.onSequence(
            "GET", "/api/messages",
            {{200, {}, history({wireMessage("m8", "т", 8), wireMessage("m9", "т", 9)})},
             {500, {}, R"({"error":"нет"})"}});
        QVERIFY(f.start());
        QCOMPARE(f.loadOlder(true), false);
        // A failure is not the end of the history: the conversation stays incomplete, so a later
        // call may try again.
        QVERIFY(!f.conversation->complete());
        QCOMPARE(f.listing.texts(), "m8:т m9:т");
    }

    void roomHistoryEndsPaging() {
        Fixture f({2, 2, 2});
        f.fake.onJson("GET", "/api/messages", 200,
                      history({wireMessage("m8", "т", 8), wireMessage("m9", "т", 9)}));
        QVERIFY(f.start());
        // The room sends its whole history over the socket, including m7, which the opening page
        // did not have.
        f.fake.sendText(0, frame({{"type", "history"},
                                  {"messages",
                                   {wireMessage("m7", "с", 7), wireMessage("m8", "т", 8),
                                    wireMessage("m9", "т", 9)}}}));
        QTRY_COMPARE(f.listing.wholes.size(), 2);
        QCOMPARE(f.listing.wholes.last(), Conversation::Whole::Room);
        QCOMPARE(f.listing.texts(), "m7:с m8:т m9:т");
        // The opening page was full, two messages for a limit of two, so paging was still open
        // until the room's history closed it. Nothing older than m7 is asked for.
        QVERIFY(f.conversation->complete());
        QCOMPARE(f.loadOlder(), false);
        QCOMPARE(f.fake.requestsTo("GET", "/api/messages").size(), 1);
    }

    void closedMidReadListsNothing() {
        Fixture f;
        f.fake.onJson("GET", "/api/messages", 200, history({wireMessage("m1", "раз", 1)}), 100);
        f.conversation->start();
        // Waiting for the request makes sure the read is really under way when the conversation is
        // destroyed.
        QTRY_COMPARE(f.fake.requestsTo("GET", "/api/messages").size(), 1);
        // The reader closes while the first page is on its way; the page finds nothing.
        f.conversation.reset();
        // Longer than the 100 ms the answer is held, so a late page would have had time to reach
        // the listing, which outlives the conversation.
        QTest::qWait(300);
        QCOMPARE(f.listing.wholes.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestConversation)
#include "tst_conversation.moc"
