/*
 * Runs a ChatService against a fake HTTP service and checks both directions: the request that goes
 * out, down to its bytes, and the value or exception that comes back. A test first scripts the
 * fake's answer, then runs the service's coroutine to its end, then compares the result or reads
 * the requests the fake has recorded. Reads and writes treat trouble differently. A history read
 * that fails in one of the scripted ways gives an empty list, so those tests compare ids, while a
 * failed write throws, and outcome() turns the exception into a string that a data row can hold.
 */
#include "services/api_client.h"
#include "services/chat_service.h"
#include "support/client_fixture.h"
#include "support/fake_service.h"
#include "support/finish_task.h"
#include "support/memory_token_store.h"

#include <QCoroTask>
#include <QTest>

namespace {

// How a write ended: "ok", "refused:<message>" or "failed:<kind>".
template <class T> QString outcome(QCoro::Task<T> task) {
    try {
        // Whatever the task yields is dropped, so the one helper serves send(), edit() and del().
        // An exception of a type not named below is not turned into a string but leaves the
        // helper.
        finish(std::move(task));
        return QStringLiteral("ok");
    } catch (const ApiException& e) {
        return QStringLiteral("refused:") + e.message();
    } catch (const ApiFailure& e) {
        // The kind is written as its enum number, so an expected value has to be built with the
        // same cast, as the row for the timed out send does.
        return QStringLiteral("failed:") + QString::number(int(e.kind()));
    }
}

// A message object created `minutes` after a fixed instant.
QByteArray message(const char* id, int minutes) {
    // The id is pasted in without escaping, so it must hold no quote or backslash. For
    // message("m3", 3) the time is 1700000000000 + 180000 = 1700000180000, and the LL suffixes
    // keep the sum in 64 bits.
    return QByteArray(R"({"id":")") + id + R"(","created_at":)" +
           QByteArray::number(1700000000000LL + minutes * 60000LL) + "}";
}

} // namespace

// Qt Test runs the private slots as tests. A slot named with _data fills the table for the slot of
// the same name without it, and init() and cleanup() run around each row, so requests recorded in
// one row are not seen by the next.
class TestChatService : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> _svc;
    ChatService* _chat = nullptr;

private Q_SLOTS:
    void init() {
        // Both time-outs are 1000, well under the 2500 by which the time-out rows delay their
        // answer; raising them past that would let those answers arrive. The token "tok" is the
        // one sendBody() later expects in the Authorization header.
        _svc = std::make_unique<ServiceFixture>(QStringLiteral("tok"),
                                                ApiClient::Timeouts{1000, 1000});
        QCoro::waitFor(_svc->api.init());
        _chat = new ChatService(_svc->api);
    }

    void cleanup() {
        // Deleted by hand and before the fixture, because the service was built on the api that
        // the fixture owns.
        delete _chat;
        _svc.reset();
    }

    // Apart from the order of messages, the rows pin one rule: an answer is taken whole or not at
    // all. One bad element, a cut or text after the end gives an empty list even when a good m1
    // stands in the same answer.
    void history_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QStringList>("expected");
        const QStringList none;

        // The times are 3, 1 and 2 minutes, so neither keeping nor reversing the answer's order
        // would give m1, m2, m3; it takes a sort by created_at.
        QTest::newRow("newest first comes back oldest first")
            << 200
            << "{\"messages\":[" + message("m3", 3) + "," + message("m1", 1) + "," +
                   message("m2", 2) + "]}"
            << 0 << QStringList{"m1", "m2", "m3"};
        // b and a share minute 1 and z has minute 0. The sort has to bring z to the front and
        // still leave b before a, so it must be stable and must not fall back on the id.
        QTest::newRow("equal times keep answer order")
            << 200
            << "{\"messages\":[" + message("b", 1) + "," + message("a", 1) + "," + message("z", 0) +
                   "]}"
            << 0 << QStringList{"z", "b", "a"};
        QTest::newRow("empty list") << 200 << QByteArray(R"({"messages":[]})") << 0 << none;
        QTest::newRow("missing") << 200 << QByteArray("{}") << 0 << none;
        QTest::newRow("null") << 200 << QByteArray(R"({"messages":null})") << 0 << none;
        QTest::newRow("not a list")
            << 200 << QByteArray(R"({"messages":{"id":"m1"}})") << 0 << none;
        QTest::newRow("one non-object")
            << 200 << "{\"messages\":[" + message("m1", 1) + ",\"m2\"]}" << 0 << none;
        // The second message has a number for its id and no created_at. The readable m1 before it
        // is given up as well.
        QTest::newRow("one unreadable message")
            << 200 << "{\"messages\":[" + message("m1", 1) + R"(,{"id":2}]})" << 0 << none;
        // The inner "messages" keys are decoys: a reader that took the key at any depth would pick
        // up [1,2] or the empty list instead of m1.
        QTest::newRow("other keys around the list, nested")
            << 200
            << "{\"before\":{\"messages\":[1,2]},\"messages\":[" + message("m1", 1) +
                   "],\"after\":[[{\"id\":\"x\"}],null,{\"messages\":[]}]}"
            << 0 << QStringList{"m1"};
        QTest::newRow("repeated key: the last list counts")
            << 200
            << "{\"messages\":[" + message("old", 1) + "],\"messages\":[" + message("m2", 2) + "]}"
            << 0 << QStringList{"m2"};
        QTest::newRow("one list element")
            << 200 << "{\"messages\":[" + message("m1", 1) + ",[]]}" << 0 << none;
        QTest::newRow("top level is a list")
            << 200 << "[{\"messages\":[" + message("m1", 1) + "]}]" << 0 << none;
        QTest::newRow("cut short")
            << 200 << "{\"messages\":[" + message("m1", 1) + "," << 0 << none;
        QTest::newRow("trailing text")
            << 200 << "{\"messages\":[" + message("m1", 1) + "]} x" << 0 << none;
        QTest::newRow("status 500") << 500 << QByteArray(R"({"error":"x"})") << 0 << none;
        QTest::newRow("not json") << 200 << QByteArray("oops") << 0 << none;
        // The answer itself is good and would list m1; the delay alone makes the expected list
        // empty.
        QTest::newRow("time-out") << 200 << "{\"messages\":[" + message("m1", 1) + "]}" << 2500
                                  << none;
    }

    void history() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, delayMs);
        QFETCH(QStringList, expected);
        _svc->fake.onJson("GET", "/api/messages", status, body, delayMs);

        QStringList ids;
        // A failed read must not throw here: the rows for status 500 and the time-out also expect
        // an empty list.
        for (const MessageModel& m : QCoro::waitFor(_chat->getMessages("a_b", "private")))
            ids << m.id;
        QCOMPARE(ids, expected);
    }

    void historyReadsEveryField() {
        // Nested values, a repeated key and numbers in the quote, as a page read in one go.
        _svc->fake.onJson(
            "GET", "/api/messages", 200,
            R"({"messages":[{"id":"m2","sender_id":"u2","sender_name":"Вера","text":"второе",)"
            R"("created_at":1700000060000,"edited":1,"reply_to":"Ваня","reply_text":{"a":[1,true]}},)"
            R"({"id":"m1","sender_id":"u1","sender_name":"Ваня","text":"a","text":"первое",)"
            R"("created_at":1700000000000,"edited":0,"reply_to":null,"extra":{"k":[{}]}},)"
            R"({"id":"m3","sender_id":"u2","sender_name":"Вера","text":"третье",)"
            R"("created_at":1700000120000,"reply_to":"Ваня","reply_text":"первое"}]})");

        // The answer holds m2, m1, m3, but the page comes back sorted by time, so the indexes 0,
        // 1, 2 below mean m1, m2, m3.
        const QList<MessageModel> page = QCoro::waitFor(_chat->getMessages("a_b", "private"));
        QCOMPARE(page.size(), 3);
        QCOMPARE(page[0].id, QStringLiteral("m1"));
        // m1 carries "text" twice, first "a" and then this value, and the later one counts.
        QCOMPARE(page[0].text, QStringLiteral("первое"));
        QCOMPARE(page[0].senderName, QStringLiteral("Ваня"));
        QCOMPARE(page[0].createdAt, 1700000000000LL);
        QVERIFY(!page[0].edited);
        QVERIFY(!page[0].replyTo);
        QCOMPARE(page[1].id, QStringLiteral("m2"));
        QVERIFY(page[1].edited);
        QVERIFY(page[1].replyTo && page[2].replyTo);
        // The reply_text of m2 is an object, not a string. It is kept as its JSON text instead of
        // making the message unreadable.
        QCOMPARE(*page[1].replyTo, (ReplyTo{"Ваня", R"({"a":[1,true]})"}));
        QCOMPARE(*page[2].replyTo, (ReplyTo{"Ваня", "первое"}));
        // A sender repeated from message to message is kept once.
        QVERIFY(page[1].senderId.isSharedWith(page[2].senderId));
        // isSharedWith() compares the buffers, not the characters, so two equal strings allocated
        // apart would fail. The next check goes across fields: the sender name of m1 and the name
        // quoted by m2 share one buffer too.
        QVERIFY(page[1].senderName.isSharedWith(page[2].senderName));
        QVERIFY(page[0].senderName.isSharedWith(page[1].replyTo->user));
    }

    void historyAsksWithChatIdAndType() {
        _svc->fake.onJson("GET", "/api/messages", 200, R"({"messages":[]})");
        // The space and the ampersand test the encoding: sent as it is, "g 1&x" would end at the
        // ampersand and leave a stray parameter x.
        QCoro::waitFor(_chat->getMessages("g 1&x", "group"));

        QCOMPARE(_svc->fake.requests().size(), 1);
        const FakeService::Request request = _svc->fake.requests().first();
        QCOMPARE(request.path, QStringLiteral("/api/messages"));
        const QList<QPair<QString, QString>> query{{"chat_id", "g 1&x"}, {"chat_type", "group"}};
        QCOMPARE(request.query, query);
    }

    void sendBody_data() {
        QTest::addColumn<QString>("groupId");
        QTest::addColumn<QString>("privateChatId");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QByteArray>("body");

        // Without a reply the two reply keys are left out altogether, not sent as null; the
        // private row shows them at the end of the body.
        QTest::newRow("server channel, four keys")
            << "g1" << QString() << false
            << QByteArray(
                   R"({"chat_id":"g1","chat_type":"group","sender_name":"Аня","text":"Всем привет"})");
        QTest::newRow("private answer")
            << QString() << "a_b" << true
            << QByteArray(
                   R"({"chat_id":"a_b","chat_type":"private","sender_name":"Аня","text":"Всем привет","reply_to":"Вера","reply_text":"привет"})");
    }

    void sendBody() {
        QFETCH(QString, groupId);
        QFETCH(QString, privateChatId);
        QFETCH(bool, answer);
        QFETCH(QByteArray, body);
        _svc->fake.onJson("POST", "/api/messages", 200, R"({"ignored":1})");

        // A null QString in the table stands for an id that is not given. The test is isNull() and
        // not isEmpty(), so an empty but non-null string would still be passed on as an id.
        const auto optional = [](const QString& s) {
            return s.isNull() ? std::nullopt : std::optional<QString>(s);
        };
        const auto reply =
            answer ? std::optional<ReplyTo>(ReplyTo{"Вера", "привет"}) : std::nullopt;
        QCOMPARE(outcome(_chat->send(optional(groupId), optional(privateChatId), reply,
                                     "Всем привет", "Аня")),
                 QStringLiteral("ok"));

        QCOMPARE(_svc->fake.requests().size(), 1);
        const FakeService::Request request = _svc->fake.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.rawPath, QByteArray("/api/messages"));
        QCOMPARE(request.body, body); // byte for byte: keys in this order
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
    }

    void editAndDelete_data() {
        QTest::addColumn<bool>("isEdit");
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<QByteArray>("rawPath");
        QTest::addColumn<QByteArray>("body");

        // The empty text has to be sent as an empty string; the key must not be dropped.
        QTest::newRow("edit to empty text")
            << true << "m1" << QByteArray("/api/messages/m1") << QByteArray(R"({"text":""})");
        QTest::newRow("delete") << false << "m1" << QByteArray("/api/messages/m1") << QByteArray();
        // The slash becomes %2F and the space %20. With a bare slash the id would spread over two
        // path segments and could name another resource.
        QTest::newRow("edit: id stays one segment")
            << true << "../m 1" << QByteArray("/api/messages/..%2Fm%201")
            << QByteArray(R"({"text":""})");
        // With a bare question mark the rest of the id would become a query, and the request would
        // delete message m1.
        QTest::newRow("delete: id stays one segment")
            << false << "m1?all=1" << QByteArray("/api/messages/m1%3Fall%3D1") << QByteArray();
    }

    void editAndDelete() {
        QFETCH(bool, isEdit);
        QFETCH(QString, messageId);
        QFETCH(QByteArray, rawPath);
        QFETCH(QByteArray, body);
        const QByteArray method = isEdit ? "PUT" : "DELETE";
        // The fake is given the decoded path to answer on, while the rawPath check further down
        // compares the path as it was sent, still encoded.
        _svc->fake.onJson(method, QUrl::fromPercentEncoding(rawPath), 200, "{}");

        QCOMPARE(outcome(isEdit ? _chat->edit(messageId, "") : _chat->del(messageId)),
                 QStringLiteral("ok"));
        QCOMPARE(_svc->fake.requests().size(), 1);
        const FakeService::Request request = _svc->fake.requests().first();
        QCOMPARE(request.method, method);
        QCOMPARE(request.rawPath, rawPath);
        QCOMPARE(request.body, body);
    }

    void writeFailuresReachTheCaller_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("expected");

        const QByteArray refusal = R"({"error":"Вы не участник чата"})";
        QTest::newRow("send refused")
            << "send" << 403 << refusal << 0 << "refused:Вы не участник чата";
        QTest::newRow("edit refused")
            << "edit" << 403 << refusal << 0 << "refused:Вы не участник чата";
        QTest::newRow("delete refused")
            << "delete" << 403 << refusal << 0 << "refused:Вы не участник чата";
        // With no "error" text in the answer the exception carries the fallback message "Ошибка",
        // so the caller still has something to show.
        QTest::newRow("send refused without text")
            << "send" << 500 << QByteArray("{}") << 0 << "refused:Ошибка";
        // The status is 200, so the failure can come from the delay alone. It arrives as an
        // ApiFailure with a kind, not as an ApiException with a message.
        QTest::newRow("send timed out")
            << "send" << 200 << QByteArray("{}") << 2500
            << QStringLiteral("failed:%1").arg(int(ApiFailure::Kind::Timeout));
    }

    void writeFailuresReachTheCaller() {
        QFETCH(QString, op);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, delayMs);
        QFETCH(QString, expected);
        // All three routes get the same answer, and the operation of the row decides which one is
        // used.
        _svc->fake.onJson("POST", "/api/messages", status, body, delayMs);
        _svc->fake.onJson("PUT", "/api/messages/m1", status, body, delayMs);
        _svc->fake.onJson("DELETE", "/api/messages/m1", status, body, delayMs);

        // Anything other than "send" and "edit" is run as a delete, so a new operation needs a
        // branch of its own here.
        const QString got = op == u"send"   ? outcome(_chat->send("g1", {}, {}, "x", "Аня"))
                            : op == u"edit" ? outcome(_chat->edit("m1", "x"))
                                            : outcome(_chat->del("m1"));
        QCOMPARE(got, expected);
    }

    // The stored message comes back when the answer carries a readable one; any other
    // answer of a successful post yields none.
    void sendYieldsTheStoredMessage_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("id");
        // message() gives the bare object, and the two calls wrap it as {"message":{...}}. In the
        // other rows the null id means that no message is expected, though the post itself
        // succeeds.
        QTest::newRow("message") << message("m7", 3).prepend(R"({"message":)").append("}") << "m7";
        QTest::newRow("no message") << QByteArray(R"({"ok":true})") << QString();
        QTest::newRow("not an object") << QByteArray(R"({"message":[1]})") << QString();
        QTest::newRow("unreadable") << QByteArray(R"({"message":{"id":5}})") << QString();
    }
    void sendYieldsTheStoredMessage() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, id);
        _svc->fake.onJson("POST", "/api/messages", 201, answer);
        const std::optional<MessageModel> stored = finish(_chat->send("g1", {}, {}, "x", "Аня"));
        QCOMPARE(stored ? stored->id : QString(), id);
    }
};

// A QCoreApplication is enough: it supplies the event loop the coroutines need and asks for no
// display. The .moc is included because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestChatService)
#include "tst_chat_service.moc"
