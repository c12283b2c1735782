// A conversation's connection that heals: dropped or refused, it is made again after a
// growing wait, joins again, and hands over the history read again for merging by id.
#include "services/api_client.h"
#include "services/chat_room.h"
#include "services/chat_service.h"
#include "services/history_merge.h"
#include "services/retry_schedule.h"
#include "services/ws_client.h"
#include "support/client_fixture.h"
#include "support/history_body.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Compared as text, so the order of the keys counts. There is no "after" key, as a room that has
// seen no numbered event has no cursor to name.
const QByteArray kJoin = R"({"type":"join","uid":"a","name":"user"})";
// Waits of tens of milliseconds in place of the default half second and more, so that several
// attempts fit into a short test.
const ChatRoom::Options kFast{{20, 80}};

// Вера's message `seconds` after a fixed instant.
Json wireMessage(const QString& id, const QString& text, qint64 seconds) {
    // Вера is always the sender here, with id "b"; the room joins as "a", so these messages come
    // from the other side.
    return wireMessage(id, QStringLiteral("b"), QStringLiteral("Вера"), text,
                       1700000000000 + seconds * 1000);
}

// "id@seconds:text", a trailing "~" marking an edited one.
QList<MessageModel> parse(const QString& list) {
    QList<MessageModel> out;
    for (const QString& item : list.split(u' ', Qt::SkipEmptyParts)) {
        // For "m1@10:a" the signs stand at 2 and 5, so the id is "m1", the time is "10" in
        // seconds, stored as 10000 ms, and the text is "a". Items are split at spaces, so a text
        // can't hold one.
        const qsizetype at = item.indexOf(u'@');
        const qsizetype colon = item.indexOf(u':');
        MessageModel m;
        m.id = item.left(at);
        m.createdAt = item.mid(at + 1, colon - at - 1).toLongLong() * 1000;
        m.text = item.mid(colon + 1);
        // The mark is taken off the text again, so that only the flag tells an edited message.
        m.edited = m.text.endsWith(u'~');
        if (m.edited)
            m.text.chop(1);
        out.append(m);
    }
    return out;
}

QString ids(const QList<MessageModel>& messages) {
    QStringList out;
    for (const MessageModel& m : messages)
        out << m.id;
    return out.join(u' ');
}

} // namespace

// The tests of the room work it from the service's side: a FakeService drops, refuses and accepts
// sockets while the signals and link state of a real ChatRoom are watched. The two table tests
// call the wait formula and the merging directly, with no connection.
class TestChatRoom : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void retryWaitsGrowToTheCap_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<double>("random");
        QTest::addColumn<int>("expected");
        // A wait lies between half and the whole of a step that starts at 1000 ms and doubles with
        // each failure up to 30000. After four failures the step is 16000, and a random 0.5 gives
        // 8000 + 4000 = 12000.
        QTest::newRow("first, shortest") << 0 << 0.0 << 500;
        QTest::newRow("first, longest") << 0 << 0.9999 << 999;
        QTest::newRow("second") << 1 << 0.0 << 1000;
        QTest::newRow("fifth, middle") << 4 << 0.5 << 12000;
        QTest::newRow("capped, shortest") << 5 << 0.0 << 15000;
        QTest::newRow("capped, longest") << 5 << 1.0 << 30000;
        // Doubling a thousand times would overflow an integer, so the cap has to hold before the
        // number grows that far.
        QTest::newRow("long outage") << 1000 << 1.0 << 30000;
    }
    void retryWaitsGrowToTheCap() {
        QFETCH(int, failures);
        QFETCH(double, random);
        QFETCH(int, expected);
        // The random number is passed in, which makes each expected wait exact.
        QCOMPARE(RetrySchedule::delayMs(RetrySchedule::Options{}, failures, random), expected);
    }

    void healsAfterDropAndRefusals() {
        ServiceFixture service;
        FakeService& fake = service.fake;
        fake.onJson("GET", "/api/messages", 200, history({wireMessage("m1", "раз", 1)}));
        ChatService reader(service.api);
        ChatRoom room(service.api, reader, kFast);
        QSignalSpy resynced(&room, &ChatRoom::resynced);
        QStringList added;
        connect(&room, &ChatRoom::added, &room, [&added](const MessageModel& m) { added << m.id; });

        room.join("a_b", "a", "private");
        // An accepted socket is not enough: the first text frame shows that the join has been
        // sent.
        QTRY_VERIFY(fake.socketCount() == 1 && !fake.socket(0).textFrames.isEmpty());
        QCOMPARE(room.link(), ChatRoom::Link::Live);

        // Dropped by the service, which then refuses a while: the room keeps trying.
        fake.setRefusingSockets(true);
        // Refusal is switched on before the drop, or the first quick retry could get through.
        fake.closeSocket(0, 1001);
        QTRY_COMPARE(room.link(), ChatRoom::Link::Lost);
        QVERIFY(!room.connection());
        // Three refusals show that the room goes on trying after a failed attempt and not just
        // after a drop.
        QTRY_VERIFY(fake.refusedSockets() >= 3);
        QCOMPARE(room.link(), ChatRoom::Link::Lost);
        // Neither the first join nor the failed attempts read the history; that is left for a
        // connection that works again.
        QVERIFY(fake.requestsTo("GET", "/api/messages").isEmpty());

        // Back: joins again; events that come while the history is read are newer than it.
        fake.onJson("GET", "/api/messages", 200,
                    history({wireMessage("m1", "раз", 1), wireMessage("m2", "два", 2)}), 300);
        // The answer set above is held back for 300 ms, which leaves time for the two events below
        // to arrive while the read is still under way.
        fake.setRefusingSockets(false);
        QTRY_VERIFY(fake.socketCount() == 2 && !fake.socket(1).textFrames.isEmpty());
        QCOMPARE(fake.socket(1).textFrames.first(), kJoin);
        QCOMPARE(fake.socket(1).path, "/ws/chat/a_b");
        QTRY_COMPARE(room.link(), ChatRoom::Link::Live);
        fake.sendText(
            1, QByteArray::fromStdString(
                   Json{{"type", "new_message"}, {"message", wireMessage("m3", "три", 3)}}.dump()));
        fake.sendText(1, R"({"type":"msg_deleted","message_id":"m1"})");
        QTRY_COMPARE(resynced.size(), 1);
        QCOMPARE(added, QStringList{"m3"});
        // The history is handed over as it was read, still with the deleted m1. The set of ids
        // beside it names the messages that events touched meanwhile, so the merging can leave
        // those alone.
        QCOMPARE(ids(resynced.first().at(0).value<QList<MessageModel>>()), "m1 m2");
        QSet<QString> live = resynced.first().at(1).value<QSet<QString>>();
        // The parentheses keep the comma inside the braces from splitting the macro's arguments.
        QCOMPARE(live, (QSet<QString>{"m1", "m3"}));
        const auto reads = fake.requestsTo("GET", "/api/messages");
        QCOMPARE(reads.size(), 1);
        QCOMPARE(reads.first().query,
                 (QList<QPair<QString, QString>>{{"chat_id", "a_b"}, {"chat_type", "private"}}));

        // And heals again after the next drop.
        QSignalSpy links(&room, &ChatRoom::linkChanged);
        fake.closeSocket(1);
        // Exactly two changes, Lost and then Live: the attempts in between announce nothing of
        // their own.
        QTRY_COMPARE(links.size(), 2);
        QCOMPARE(links.at(0).at(0).value<ChatRoom::Link>(), ChatRoom::Link::Lost);
        QCOMPARE(room.link(), ChatRoom::Link::Live);
        QCOMPARE(fake.socketCount(), 3);
    }

    // A service that numbers its events: after a drop the room joins again naming the last
    // number it saw. When the service replays what followed, nothing is read again and an
    // event seen already is not handed on twice; when it cannot, the history is read.
    void resumesFromItsCursor_data() {
        QTest::addColumn<bool>("replayed");
        QTest::newRow("what was missed is replayed") << true;
        QTest::newRow("the cursor is too old") << false;
    }
    void resumesFromItsCursor() {
        QFETCH(bool, replayed);
        ServiceFixture service;
        FakeService& fake = service.fake;
        fake.onJson("GET", "/api/messages", 200,
                    history({wireMessage("m1", "раз", 1), wireMessage("m2", "два", 2)}));
        ChatService reader(service.api);
        ChatRoom room(service.api, reader, kFast);
        QSignalSpy resynced(&room, &ChatRoom::resynced);
        QStringList added;
        connect(&room, &ChatRoom::added, &room, [&added](const MessageModel& m) { added << m.id; });
        // `seq` serves both as the event's number and as the message's time in seconds, so a later
        // number is also a later message.
        const auto event = [](const QString& id, const QString& text, qint64 seq) {
            return QByteArray::fromStdString(
                Json{{"seq", seq}, {"type", "new_message"}, {"message", wireMessage(id, text, seq)}}
                    .dump());
        };

        room.join("a_b", "a", "private");
        QTRY_VERIFY(fake.socketCount() == 1 && !fake.socket(0).textFrames.isEmpty());
        QCOMPARE(fake.socket(0).textFrames.first(), kJoin);
        // Number 7 becomes the cursor, which the next join must send as "after".
        fake.sendText(0, event("m1", "раз", 7));
        QTRY_COMPARE(added, QStringList{"m1"});
        fake.closeSocket(0, 1001);
        QTRY_VERIFY(fake.socketCount() == 2 && !fake.socket(1).textFrames.isEmpty());
        QCOMPARE(fake.socket(1).textFrames.first(),
                 R"({"type":"join","uid":"a","name":"user","after":7})");
        QTRY_COMPARE(room.link(), ChatRoom::Link::Live);
        if (replayed) {
            fake.sendText(1, event("m2", "два", 8));
            // Closes the replay: m2 has already come as an ordinary event with number 8, so the
            // room has missed nothing and needs no read.
            fake.sendText(1, R"({"type":"resumed","seq":8})");
        } else {
            // Here m2 is not replayed, so the history is the only way it can arrive, and it must
            // not turn up in `added`.
            fake.sendText(1, R"({"type":"resumed","seq":8,"too_old":true})");
        }
        // Live: one new, one seen before (a number not past the cursor).
        fake.sendText(1, event("m3", "три", 9));
        // The cursor stands at 9 by now, so number 8 is dropped by its number alone, whether or
        // not m2 was ever handed on.
        fake.sendText(1, event("m2", "два", 8));
        if (replayed) {
            QTRY_COMPARE(added, (QStringList{"m1", "m2", "m3"}));
            // The list is already right before a repeated m2 could arrive, so time is given for it
            // to show up and the list is compared again.
            QTest::qWait(50);
            QCOMPARE(added, (QStringList{"m1", "m2", "m3"}));
            QCOMPARE(resynced.size(), 0);
            QVERIFY(fake.requestsTo("GET", "/api/messages").isEmpty());
        } else {
            QTRY_COMPARE(resynced.size(), 1);
            QCOMPARE(ids(resynced.first().at(0).value<QList<MessageModel>>()), "m1 m2");
            QCOMPARE(added, (QStringList{"m1", "m3"}));
            QCOMPARE(fake.requestsTo("GET", "/api/messages").size(), 1);
        }
        // The next connection names the newest number.
        fake.closeSocket(1, 1001);
        QTRY_VERIFY(fake.socketCount() == 3 && !fake.socket(2).textFrames.isEmpty());
        // 9 and not 8: the late repeat did not move the cursor back.
        QCOMPARE(fake.socket(2).textFrames.first(),
                 R"({"type":"join","uid":"a","name":"user","after":9})");
    }

    void disposedWhileWaitingStaysClosed() {
        ServiceFixture service;
        FakeService& fake = service.fake;
        ChatService reader(service.api);
        ChatRoom room(service.api, reader, ChatRoom::Options{{150, 150}});
        room.join("a_b", "a", "group");
        QTRY_COMPARE(fake.socketCount(), 1);
        QTRY_COMPARE(room.link(), ChatRoom::Link::Live);
        fake.closeSocket(0);
        QTRY_COMPARE(room.link(), ChatRoom::Link::Lost);
        // The retry is still pending at this moment, so dispose has to cancel it as well as any
        // open connection.
        room.dispose();
        QTest::qWait(400); // more than two waits
        QCOMPARE(fake.socketCount(), 1);
    }

    void historyMergesById_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("history");
        QTest::addColumn<QStringList>("live");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<QStringList>("removed");
        QTest::newRow("gap messages") << "m1@10:a"
                                      << "m1@10:a m2@20:b m3@30:c" << QStringList() << "m2 m3"
                                      << "" << QStringList();
        QTest::newRow("edited in the gap") << "m1@10:a m2@20:b"
                                           << "m1@10:a m2@20:b2~" << QStringList() << ""
                                           << "m2" << QStringList();
        // m2 at 20 lies between the oldest and newest messages read, 10 and 30, so its absence
        // means that it was deleted.
        QTest::newRow("deleted in the gap") << "m1@10:a m2@20:b m3@30:c"
                                            << "m1@10:a m3@30:c" << QStringList() << ""
                                            << "" << QStringList{"m2"};
        // m0 at 5 is older than anything in the history, which may be just one page. Its absence
        // proves nothing and it stays.
        QTest::newRow("older than a partial history") << "m0@5:z m1@10:a"
                                                      << "m1@10:a m2@20:b" << QStringList() << "m2"
                                                      << "" << QStringList();
        // m4 at 40 is newer than the last message read, so it was posted after the read and stays.
        QTest::newRow("posted after the read") << "m1@10:a m4@40:d"
                                               << "m1@10:a m2@20:b" << QStringList() << "m2"
                                               << "" << QStringList();
        // An empty answer spans no time at all, so nothing can be judged deleted by it.
        QTest::newRow("empty history, as a failed read gives") << "m1@10:a m2@20:b"
                                                               << "" << QStringList() << ""
                                                               << "" << QStringList();
        // m1 keeps its newer text, m2 is not removed and m5 is not added, though the history says
        // otherwise for all three: an event has already settled each of them.
        QTest::newRow("live events win")
            << "m1@10:new~ m2@20:b m3@30:c"
            << "m1@10:a m3@30:c m5@25:e" << QStringList{"m1", "m2", "m5"} << ""
            << "" << QStringList();
        // A repeated id must not be reported twice or mistaken for a change; m2 still goes, as it
        // lies between 10 and 30.
        QTest::newRow("repeated ids") << "m1@10:a m1@10:a m2@20:b"
                                      << "m1@10:a m1@10:a m3@30:c" << QStringList() << "m3"
                                      << "" << QStringList{"m2"};
    }
    void historyMergesById() {
        QFETCH(QString, shown);
        QFETCH(QString, history);
        QFETCH(QStringList, live);
        QFETCH(QString, added);
        QFETCH(QString, changed);
        QFETCH(QStringList, removed);
        const HistoryChanges changes =
            compareHistory(parse(shown), parse(history), QSet<QString>(live.begin(), live.end()));
        QCOMPARE(ids(changes.added), added);
        QCOMPARE(ids(changes.changed), changed);
        QCOMPARE(changes.removed, removed);
    }
};

// No widgets are shown, but sockets and timers need an event loop, so the test gets an application
// object without a GUI.
QTEST_GUILESS_MAIN(TestChatRoom)
#include "tst_chat_room.moc"
