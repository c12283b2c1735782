/*
 * Drives WsClient against a fake service held in the same process and checks the address it dials,
 * the frames it sends, what it hands to listeners and how a connection ends. A fresh fixture is
 * built before every test, and most tests then take a client that has already joined, so its join
 * frame is the first text frame of socket 0 and whatever the test sends follows it. Effects that
 * need the event loop are awaited with the QTRY macros. Fixed waits serve the opposite purpose:
 * they give something unwanted time to show up before its absence is checked.
 */
#include "services/api_client.h"
#include "services/ws_client.h"
#include "support/client_fixture.h"
#include "support/fake_service.h"
#include "support/finish_task.h"
#include "support/memory_token_store.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <memory>

namespace {

// Collects what a listener of the stream receives, as JSON text.
struct Listener {
    QStringList events;
    // The lambda keeps a pointer to this Listener, and the connection lasts as long as ws, which
    // is both sender and context. A Listener must therefore not be moved or copied once attached,
    // nor be destroyed while messages can still be delivered.
    void attach(WsClient& ws) {
        QObject::connect(&ws, &WsClient::received, &ws, [this](const Json& message) {
            events << QString::fromStdString(message.dump());
        });
    }
};

// Compared byte for byte, so the order of the keys counts as well as their values.
const QByteArray kJoin = R"({"type":"join","uid":"a","name":"user"})";

} // namespace

// Clients are locals of the test functions and cleanup runs after each of those returns, so the
// fixture outlives every client built on its ApiClient.
class TestWsClient : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> _svc;

    // A client joined to the room a_b as the user a, once the service has its join frame.
    std::unique_ptr<WsClient> joined() {
        auto ws = std::make_unique<WsClient>(_svc->api);
        finish(ws->connect("a_b", "a", "user"));
        // The end of connect does not mean that the service has read the join frame, so the event
        // loop runs until it has. The socket count is tested first because socket(0) needs an
        // accepted connection.
        const bool arrived = QTest::qWaitFor([this] {
            return _svc->fake.socketCount() == 1 && !_svc->fake.socket(0).textFrames.isEmpty();
        });
        // Null when the wait timed out. QVERIFY returns without a value and so cannot be used in
        // this function; callers check the pointer before they use it.
        return arrived ? std::move(ws) : nullptr;
    }

private Q_SLOTS:
    // Runs before every test and every data row, so socket indexes and frame counts start from
    // zero each time.
    void init() {
        _svc = std::make_unique<ServiceFixture>();
        QCoro::waitFor(_svc->api.init());
    }

    void cleanup() { _svc.reset(); }

    void address_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("room");
        QTest::addColumn<bool>("isVoice");
        QTest::addColumn<QString>("expected");

        QTest::newRow("https becomes wss") << "https://chat.example"
                                           << "g1" << false << "wss://chat.example/ws/chat/g1";
        QTest::newRow("voice room") << "https://chat.example"
                                    << "g1_voice" << true << "wss://chat.example/ws/voice/g1_voice";
        QTest::newRow("loopback http becomes ws")
            << "http://127.0.0.1:8787"
            << "a_b" << false << "ws://127.0.0.1:8787/ws/chat/a_b";
        // Left as they are, the slash would split the path, the question mark would start a query
        // and the hash a fragment. Encoded, the whole id stays the last segment.
        QTest::newRow("room id is one segment")
            << "https://chat.example"
            << "a/b c?d#e" << false << "wss://chat.example/ws/chat/a%2Fb%20c%3Fd%23e";
        // Refusal is reported as an empty address. QCOMPARE holds a null and an empty QString
        // equal, so either would pass.
        QTest::newRow("clear text off loopback is refused") << "http://chat.example"
                                                            << "g1" << false << QString();
    }

    void address() {
        QFETCH(QString, origin);
        QFETCH(QString, room);
        QFETCH(bool, isVoice);
        QFETCH(QString, expected);
        QCOMPARE(WsClient::address(origin, room, isVoice), expected);
    }

    void joinsTheRoom_data() {
        QTest::addColumn<QString>("room");
        QTest::addColumn<bool>("isVoice");
        QTest::addColumn<QByteArray>("rawPath");
        QTest::addColumn<QByteArray>("join");

        QTest::newRow("chat") << "a_b" << false << QByteArray("/ws/chat/a_b") << kJoin;
        // The name equals the uid here because the test passes "a" for both when isVoice is set.
        QTest::newRow("voice") << "g1_voice" << true << QByteArray("/ws/voice/g1_voice")
                               << QByteArray(R"({"type":"join","uid":"a","name":"a"})");
        // With its slashes encoded, the ".." is plain text inside one segment, so the path cannot
        // collapse to another room.
        QTest::newRow("encoded room")
            << "x/../y z" << false << QByteArray("/ws/chat/x%2F..%2Fy%20z") << kJoin;
    }

    void joinsTheRoom() {
        QFETCH(QString, room);
        QFETCH(bool, isVoice);
        QFETCH(QByteArray, rawPath);
        QFETCH(QByteArray, join);

        WsClient ws(_svc->api);
        ws.send({{"type", "early"}}); // before connect: nothing
        finish(ws.connect(room, "a", isVoice ? "a" : "user", isVoice));
        QTRY_COMPARE(_svc->fake.socketCount(), 1);
        // Exactly one frame: had the early send been queued, it would raise this count or take the
        // place of the join checked below.
        QTRY_COMPARE(_svc->fake.socket(0).textFrames.size(), 1);

        const FakeService::Socket& socket = _svc->fake.socket(0);
        QCOMPARE(socket.rawPath, rawPath);
        QCOMPARE(socket.rawQuery, QByteArray());
        QCOMPARE(socket.textFrames.first(), join);

        ws.send({{"type", "edit"}, {"message_id", "m1"}, {"text", "новый"}});
        QTRY_COMPARE(_svc->fake.socket(0).textFrames.size(), 2);
        QCOMPARE(_svc->fake.socket(0).textFrames.last(),
                 QByteArray(R"({"type":"edit","message_id":"m1","text":"новый"})"));
    }

    void handshakeCarriesTheToken_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("token held") << true << QByteArray("Bearer tok");
        QTest::newRow("no token") << false << QByteArray();
    }

    void handshakeCarriesTheToken() {
        QFETCH(bool, signedIn);
        QFETCH(QByteArray, authorization);
        // The token has to go before joined connects, since the header travels with the handshake.
        if (!signedIn)
            _svc->api.clear();

        const auto ws = joined();
        QVERIFY(ws);
        const FakeService::Socket& socket = _svc->fake.socket(0);
        QCOMPARE(socket.headers.value("authorization"), authorization);
        // Presence is checked apart from the value, because an empty value alone would not tell a
        // missing header from an empty one.
        QCOMPARE(socket.headers.contains("authorization"), signedIn);
        QCOMPARE(socket.textFrames.first(), kJoin); // the join itself is unchanged
    }

    void deliversOnlyJsonObjects() {
        const auto ws = joined();
        QVERIFY(ws);
        Listener first, second;
        first.attach(*ws);
        second.attach(*ws);

        // Holds a valid JSON object, so only the binary frame type can be the reason to drop it.
        _svc->fake.sendBinary(0, R"({"type":"binary"})");
        _svc->fake.sendText(0, "not json");
        // This and the next frame are valid JSON, but their top level is an array and a string.
        _svc->fake.sendText(0, "[1, 2]");
        _svc->fake.sendText(0, R"("text")");
        // Nested past any record the service sends: refused before it is built.
        _svc->fake.sendText(0, R"({"type":"x","a":)" + QByteArray(100000, '[') +
                                   QByteArray(100000, ']') + "}");
        _svc->fake.sendText(0, R"({"type":"history","messages":[]})");
        // The key z stands before a to show that the order of keys survives parsing and is not
        // sorted.
        _svc->fake.sendText(0, R"({"type":"new_message","message":{"id":"m1"},"z":1,"a":2})");

        // Frames arrive in order, so once the last one is here the others were seen.
        QTRY_COMPARE(first.events.size(), 2);
        const QStringList expected{R"({"type":"history","messages":[]})",
                                   R"({"type":"new_message","message":{"id":"m1"},"z":1,"a":2})"};
        QCOMPARE(first.events, expected);
        // Delivery to one listener does not use a message up for the other.
        QCOMPARE(second.events, expected);
    }

    // Each length form of a frame, and a message the service splits into frames, whole
    // both ways.
    void messagesOfAnySizeArriveWhole_data() {
        QTest::addColumn<int>("size");
        // The JSON around the text adds 21 bytes, so this frame has 121, still under the 125 that
        // the one-byte form can hold. Growing the wrapper by more than four bytes would move this
        // row to the next form.
        QTest::newRow("one-byte length") << 100;
        QTest::newRow("two-byte length") << 30000;
        QTest::newRow("eight-byte length") << 300000;
        QTest::newRow("split into frames") << 1500000;
    }

    void messagesOfAnySizeArriveWhole() {
        QFETCH(int, size);
        const auto ws = joined();
        QVERIFY(ws);
        Listener listener;
        listener.attach(*ws);
        const std::string text(size_t(size), 'x');
        // One expected text serves both directions: the service sends it as is, and the client has
        // to produce the same bytes from the same fields.
        const QByteArray frame =
            QByteArray::fromStdString(Json{{"type", "big"}, {"t", text}}.dump());

        _svc->fake.sendText(0, frame);
        QTRY_COMPARE(listener.events.size(), 1);
        QCOMPARE(listener.events.first().toUtf8(), frame);
        ws->send({{"type", "big"}, {"t", text}});
        // The join is frame 0, so the big message makes two, counted as one entry even when it
        // travels in pieces.
        QTRY_COMPARE(_svc->fake.socket(0).textFrames.size(), 2);
        QCOMPARE(_svc->fake.socket(0).textFrames.last(), frame);
    }

    void lateListenerMissesEarlierEvents() {
        const auto ws = joined();
        QVERIFY(ws);
        Listener early, late;
        early.attach(*ws);

        _svc->fake.sendText(0, R"({"type":"one"})");
        QTRY_COMPARE(early.events.size(), 1);
        // Attached only after the first event has reached the early listener, so that event can
        // come to this one only by being replayed.
        late.attach(*ws);
        _svc->fake.sendText(0, R"({"type":"two"})");
        // Both listeners are called within one emission, so once early has two events late has had
        // its chance at the second.
        QTRY_COMPARE(early.events.size(), 2);

        QCOMPARE(late.events, QStringList{R"({"type":"two"})"});
    }

    void closeListenersRunWhenTheConnectionEnds() {
        const auto ws = joined();
        QVERIFY(ws);
        QSignalSpy ended(ws.get(), &WsClient::streamEnded);
        QStringList log;
        ws->addCloseListener([&] { log << "first"; });
        ws->addCloseListener([&] { log << "second"; });

        _svc->fake.closeSocket(0);
        QTRY_VERIFY(!log.isEmpty());
        QTest::qWait(50); // an error report after the end would run them again
        // Two listeners write one entry each, so two entries are one round and four are two
        // rounds; both are accepted. An odd count would mean a round that skipped a listener.
        QVERIFY2(log.size() == 2 || log.size() == 4, qPrintable(log.join(',')));
        QCOMPARE(log.mid(0, 2), (QStringList{"first", "second"}));
        QCOMPARE(ended.count(), 0); // the end of the connection does not end the stream

        // No reconnection; sending on the ended connection does nothing.
        ws->send({{"type", "edit"}});
        QTest::qWait(50);
        // The fake still counts the closed socket, so a reconnection would make this two.
        QCOMPARE(_svc->fake.socketCount(), 1);
    }

    void disconnectStopsDeliveryAtOnce() {
        const auto ws = joined();
        QVERIFY(ws);
        Listener listener;
        listener.attach(*ws);
        QSignalSpy ended(ws.get(), &WsClient::streamEnded);
        int closeRuns = 0;
        ws->addCloseListener([&] { ++closeRuns; });

        // No event loop runs between this line and disconnect, so the client cannot have read the
        // frame yet. It may still arrive during the wait below and must then be dropped.
        _svc->fake.sendText(0, R"({"type":"in_flight"})");
        ws->disconnect(); // before the frame could be read
        QTRY_VERIFY(!_svc->fake.socket(0).open);
        _svc->fake.sendText(0, R"({"type":"late"})");
        ws->send({{"type", "after"}});
        QTest::qWait(50);

        QCOMPARE(listener.events, QStringList());
        // Close listeners hear of an end that came from the other side, not of the client's own
        // disconnect.
        QCOMPARE(closeRuns, 0);
        QCOMPARE(ended.count(), 0);
        QCOMPARE(_svc->fake.socket(0).textFrames, QList<QByteArray>{kJoin});
    }

    void disposeEndsTheStreamOnce() {
        const auto ws = joined();
        QVERIFY(ws);
        QSignalSpy ended(ws.get(), &WsClient::streamEnded);

        ws->disconnect();
        // Disconnect drops the connection but leaves the stream open; only dispose ends it. The
        // signal comes during the dispose call, so the count is checked without waiting.
        QCOMPARE(ended.count(), 0);
        ws->dispose();
        QCOMPARE(ended.count(), 1);
        ws->dispose();
        QCOMPARE(ended.count(), 1);
        QTRY_VERIFY(!_svc->fake.socket(0).open);
    }

    // Without a disconnect first, dispose has to do both jobs: end the stream and close the
    // socket.
    void disposeClosesALiveConnection() {
        const auto ws = joined();
        QVERIFY(ws);
        QSignalSpy ended(ws.get(), &WsClient::streamEnded);
        ws->dispose();
        QCOMPARE(ended.count(), 1);
        QTRY_VERIFY(!_svc->fake.socket(0).open);
    }

    void connectFailsWhenNothingListens() {
        // Port 0 lets the system pick a free port. Closing the probe leaves a number on which a
        // connection is refused, as long as nothing else takes it in the meantime.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        ApiClient api(QStringLiteral("http://127.0.0.1:%1").arg(port), &_svc->store);
        WsClient ws(api);
        int closeRuns = 0;
        ws.addCloseListener([&] { ++closeRuns; });

        QVERIFY_THROWS_EXCEPTION(ApiFailure, finish(ws.connect("a_b", "a", "user")));
        ws.send({{"type", "edit"}}); // on the failed connection: nothing, no crash
        // The connection never opened, so there is no end to report; the failure reaches the
        // caller through the exception alone.
        QCOMPARE(closeRuns, 0);
    }

    void clientMayGoAwayWhileConnecting() {
        auto ws = std::make_unique<WsClient>(_svc->api);
        // A QCoro task starts running at the call, so the connection attempt is under way when the
        // client is destroyed on the next line. The task must still finish, with a failure, and
        // not hang.
        QCoro::Task<void> connecting = ws->connect("a_b", "a", "user");
        ws.reset();
        QVERIFY_THROWS_EXCEPTION(ApiFailure, finish(std::move(connecting)));
    }
};

QTEST_GUILESS_MAIN(TestWsClient)
#include "tst_ws_client.moc"
