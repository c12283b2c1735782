// The user stream against a scripted service: every event handed on once and in order,
// whatever the connection does; gaps and reconnections filled from the log.

#include "services/user_stream.h"
#include "support/client_fixture.h"
#include "support/fake_service.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Builds a new_message frame. The first arg() fills both %1 places, so the unread count equals the
// sequence number and a test can tell from a count which frame raised it. The second fills both %2
// places, giving each message a text that follows from its id.
QByteArray message(qint64 seq, const char* id) {
    return QStringLiteral(R"({"seq":%1,"type":"new_message","chat_id":"a_b","chat_type":"private",)"
                          R"("message":{"id":"%2","sender_id":"b","text":"т %2","created_at":1},)"
                          R"("unread":%1})")
        .arg(seq)
        .arg(QLatin1String(id))
        .toUtf8();
}

QByteArray hello(qint64 seq) {
    return "{\"type\":\"hello\",\"seq\":" + QByteArray::number(seq) + "}";
}

// Builds one reply of the event log; an empty list gives an empty array. With `more` set, the
// stream has to ask again from the last event it was given. The seq of 9 is the same in each page,
// whatever events it holds.
QByteArray page(const QList<QByteArray>& events, bool more = false) {
    return "{\"events\":[" + events.join(',') + "],\"more\":" + (more ? "true" : "false") +
           ",\"seq\":9}";
}

// Gives the `after` value of a log request, or a null string when the request has none.
QString afterOf(const FakeService::Request& request) {
    for (const auto& [key, value] : request.query) {
        if (key == QLatin1String("after"))
            return value;
    }
    return {};
}

// Members are built in the order written: the stream needs the fixture's api, and the spies need
// the stream, so the spies must stay below it. They listen from before start(), so no signal is
// missed.
struct Stream : ServiceFixture {
    UserStream stream{api, {{10, 20}, 2}};
    QSignalSpy received{&stream, &UserStream::messageReceived};
    QSignalSpy counted{&stream, &UserStream::chatCounted};
    QSignalSpy stale{&stream, &UserStream::listsStale};
    QSignalSpy directory{&stream, &UserStream::directoryChanged};

    // The token is set here because joined(0) starts the stream later, and the connection request
    // carries it.
    Stream() { api.setToken(QStringLiteral("tok")); }

    // Connects and waits for the join on socket `index`.
    bool joined(int index) {
        // Only index 0 starts the stream. A higher index just waits for the stream to connect
        // again by itself, so the test must close the earlier socket first. The socket count is
        // checked before the socket is looked up, and the result is false if the wait times out.
        if (index == 0)
            stream.start(QStringLiteral("a"));
        return QTest::qWaitFor(
            [&] { return fake.socketCount() > index && !fake.socket(index).textFrames.isEmpty(); });
    }
    // Message ids in the order the stream handed them on, repeats included, so one comparison
    // checks order, loss and duplicates.
    QStringList ids() const {
        QStringList list;
        for (const QList<QVariant>& call : received)
            list << call.at(0).value<IncomingMessage>().messageId;
        return list;
    }
};

} // namespace

class TestUserStream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void joinsTheUserStream() {
        Stream s;
        QVERIFY(s.joined(0));
        QCOMPARE(s.fake.socket(0).path, QStringLiteral("/ws/user"));
        // The token travels in the header of the connection request, while the uid in the join
        // frame is the "a" given to start().
        QCOMPARE(s.fake.socket(0).headers.value("authorization"), QByteArray("Bearer tok"));
        QCOMPARE(s.fake.socket(0).textFrames.first(),
                 QByteArray(R"({"type":"join","uid":"a","name":"user"})"));
    }

    void handsOnEachEventOnceInOrder() {
        Stream s;
        // The log holds 8 as well, which also arrives live below, so the stream has to drop one of
        // the two copies.
        s.fake.onJson("GET", "/api/events", 200, page({message(7, "m7"), message(8, "m8")}));
        QVERIFY(s.joined(0));
        // The first hello sets the cursor to 5 without reading the log, so 6 is the next event
        // expected.
        s.fake.sendText(0, hello(5));
        s.fake.sendText(0, message(6, "m6"));
        s.fake.sendText(0, message(6, "m6")); // again
        s.fake.sendText(0, message(5, "m5")); // from before the hello
        // This can pass before the two stale frames are handled; the full list compared further
        // down would still show them.
        QTRY_COMPARE(s.ids(), QStringList{"m6"});
        // 7 is missing: 8 waits until the log has filled the gap.
        s.fake.sendText(0, message(8, "m8"));
        QTRY_COMPARE(s.ids(), (QStringList{"m6", "m7", "m8"}));
        const auto reads = s.fake.requestsTo("GET", "/api/events");
        QCOMPARE(reads.size(), 1);
        // The read starts after 6, the last event handed on, not at the 8 that revealed the gap.
        QCOMPARE(afterOf(reads.first()), QStringLiteral("6"));
        // The cursor follows the events handed on and so stands at 8, although the page itself
        // says seq 9.
        QCOMPARE(s.stream.cursor(), std::optional<qint64>(8));
        // The typed message event carries what the desktop pieces need.
        const IncomingMessage first = s.received.first().at(0).value<IncomingMessage>();
        QCOMPARE(first.chatId, QStringLiteral("a_b"));
        QCOMPARE(first.chatType, QStringLiteral("private"));
        QCOMPARE(first.senderId, QStringLiteral("b"));
        QCOMPARE(first.text, QStringLiteral("т m6"));
        // Argument 2 is the unread count, which message() makes equal to the sequence number: 8
        // for the last event.
        QCOMPARE(s.counted.last().at(2).toInt(), 8);
    }

    void reconnectionCatchesUpFromTheCursorPageByPage() {
        Stream s;
        // Answers by cursor: after 1 come events 2 and 3 with more to follow, after 3 comes event
        // 4, and any other cursor gets an empty page.
        s.fake.onRequest("GET", "/api/events", [](const FakeService::Request& r) {
            FakeService::Reply reply;
            const QString after = afterOf(r);
            reply.body = after == u"1"   ? page({message(2, "m2"), message(3, "m3")}, true)
                         : after == u"3" ? page({message(4, "m4")})
                                         : page({});
            return reply;
        });
        QVERIFY(s.joined(0));
        s.fake.sendText(0, hello(0));
        s.fake.sendText(0, message(1, "m1"));
        QTRY_COMPARE(s.ids(), QStringList{"m1"});
        s.fake.closeSocket(0, 1001);
        QVERIFY(s.joined(1)); // made again after the wait
        // The cursor is at 1 and the service at 4, so 2 to 4 were missed. The stream reads after
        // 1, sees `more`, then reads after 3.
        s.fake.sendText(1, hello(4));
        QTRY_COMPARE(s.ids(), (QStringList{"m1", "m2", "m3", "m4"}));
        // Something that came live meanwhile is not handed on twice.
        s.fake.sendText(1, message(4, "m4"));
        s.fake.sendText(1, message(5, "m5"));
        QTRY_COMPARE(s.ids(), (QStringList{"m1", "m2", "m3", "m4", "m5"}));
        // A gap the log can fill must not cause a reload of the lists.
        QCOMPARE(s.stale.size(), 0);
    }

    void aCursorTooOldReloadsTheLists() {
        Stream s;
        // With too_old set, the log can't fill the gap from the client's cursor, so the reply has
        // no events and only a new position, 50.
        s.fake.onJson("GET", "/api/events", 200,
                      R"({"events":[],"more":false,"too_old":true,"seq":50})");
        QVERIFY(s.joined(0));
        s.fake.sendText(0, hello(1));
        s.fake.closeSocket(0, 1001);
        QVERIFY(s.joined(1));
        s.fake.sendText(1, hello(40));
        QTRY_COMPARE(s.stale.size(), 1);
        // The cursor takes the 50 of the log reply, not the 40 of the hello, so 51 below is simply
        // the next event.
        QCOMPARE(s.stream.cursor(), std::optional<qint64>(50));
        s.fake.sendText(1, message(51, "m51"));
        QTRY_COMPARE(s.ids(), QStringList{"m51"});
    }

    void aLogStartedAgainReloadsTheLists() {
        Stream s;
        QVERIFY(s.joined(0));
        s.fake.sendText(0, hello(30));
        s.fake.closeSocket(0, 1001);
        QVERIFY(s.joined(1));
        // The hello is behind the cursor, 2 against 30, so the old position means nothing in this
        // log. The lists are reloaded and the cursor moves back to 2; kept at 30, it would make
        // new events look like old ones.
        s.fake.sendText(1, hello(2)); // a service on a new database
        QTRY_COMPARE(s.stale.size(), 1);
        QCOMPARE(s.stream.cursor(), std::optional<qint64>(2));
    }

    void frameKinds_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("counts");
        QTest::addColumn<int>("directory");
        // Each row's frame has seq 2, and the three numbers are the signals that this frame alone
        // should raise: messages, counts, directory changes.
        QTest::newRow("request") << QByteArray(R"({"seq":2,"type":"friend_request"})") << 0 << 0
                                 << 1;
        QTest::newRow("removed") << QByteArray(R"({"seq":2,"type":"friend_removed"})") << 0 << 0
                                 << 1;
        QTest::newRow("server") << QByteArray(R"({"seq":2,"type":"group_added"})") << 0 << 0 << 1;
        QTest::newRow("read") << QByteArray(R"({"seq":2,"type":"read","chat_id":"g","chat_type":)"
                                            R"("group","message_id":"m","unread":0})")
                              << 0 << 1 << 0;
        QTest::newRow("unknown kind") << QByteArray(R"({"seq":2,"type":"typing"})") << 0 << 0 << 0;
        // The message is an array where an object is expected, so nothing is raised for it.
        QTest::newRow("message unreadable")
            << QByteArray(R"({"seq":2,"type":"new_message","chat_id":"g","chat_type":"group",)"
                          R"("message":[1]})")
            << 0 << 0 << 0;
        // A negative count is dropped, not passed on or turned into 0.
        QTest::newRow("negative count")
            << QByteArray(
                   R"({"seq":2,"type":"read","chat_id":"g","chat_type":"group","unread":-4})")
            << 0 << 0 << 0;
    }

    // Whatever a numbered frame holds, the cursor moves past it: the next one comes on.
    void frameKinds() {
        QFETCH(QByteArray, frame);
        QFETCH(int, messages);
        QFETCH(int, counts);
        QFETCH(int, directory);
        Stream s;
        QVERIFY(s.joined(0));
        s.fake.sendText(0, hello(1));
        s.fake.sendText(0, frame);
        s.fake.sendText(0, message(3, "m3"));
        // The extra one is m3, which raises both a message and a count; the same holds for the
        // count check below.
        QTRY_COMPARE(s.ids().size(), messages + 1);
        QCOMPARE(s.ids().last(), QStringLiteral("m3"));
        QCOMPARE(s.counted.size(), counts + 1);
        QCOMPARE(s.directory.size(), directory);
        // Had the cursor stayed at 1, frame 3 would have looked like a gap and caused a read of
        // the log.
        QCOMPARE(s.fake.requestsTo("GET", "/api/events").size(), 0);
    }

    void stopEndsTheStream() {
        Stream s;
        QVERIFY(s.joined(0));
        s.fake.sendText(0, hello(1));
        QTRY_VERIFY(s.stream.isLive());
        s.stream.stop();
        QTRY_VERIFY(!s.fake.socket(0).open);
        // The cursor is an optional, so this asks for no position at all; a cursor of 0 would
        // fail.
        QVERIFY(!s.stream.cursor());
        QTest::qWait(60); // longer than the retry waits: nothing connects again
        QCOMPARE(s.fake.socketCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestUserStream)
#include "tst_user_stream.moc"
