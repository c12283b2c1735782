// Long histories: the answer is written from rows a part at a time. It must say exactly
// what the record writer says, come whole and in order, and leave the server free to
// answer others while a slow reader takes it.

#include "http/json.h"
#include "http/json_writer.h"
#include "routes/record_json.h"
#include "support/server_harness.h"
#include "support/stored_database.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace harness;

namespace {

// A reader that takes nothing until told to: a plain socket with a small receive buffer,
// so the server has to wait for it.
class SlowReader {
public:
    explicit SlowReader(quint16 port) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _connected = ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SlowReader() { ::close(_fd); }

    bool send(const QByteArray& data) {
        return _connected && ::send(_fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL) ==
                                 ssize_t(data.size());
    }
    // Everything until the server closes or nothing comes for timeoutMs.
    QByteArray readAll(int timeoutMs = 5000) {
        QByteArray all;
        char chunk[65536];
        pollfd p{_fd, POLLIN, 0};
        while (::poll(&p, 1, timeoutMs) > 0) {
            const ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                _closed = true;
                break;
            }
            all.append(chunk, n);
        }
        return all;
    }
    bool closedByServer() const { return _closed; }

private:
    int _fd = -1;
    bool _connected = false;
    bool _closed = false;
};

struct Answer {
    QByteArray head;
    QByteArray body;
    qsizetype chunks = 0;
    QByteArray rest; // what followed the answer
};

// Splits an HTTP answer with a chunked or sized body off the front of raw.
std::optional<Answer> takeAnswer(const QByteArray& raw) {
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    Answer a;
    a.head = raw.left(end);
    qsizetype at = end + 4;
    if (a.head.contains("Transfer-Encoding: chunked")) {
        for (;;) {
            const qsizetype line = raw.indexOf("\r\n", at);
            if (line < 0)
                return std::nullopt;
            bool ok = false;
            const qsizetype size = raw.mid(at, line - at).toLongLong(&ok, 16);
            if (!ok || raw.size() < line + 2 + size + 2 || raw.mid(line + 2 + size, 2) != "\r\n")
                return std::nullopt;
            a.body += raw.mid(line + 2, size);
            at = line + 2 + size + 2;
            if (size == 0)
                break;
            ++a.chunks;
        }
    } else {
        const qsizetype length =
            a.head.mid(a.head.indexOf("Content-Length: ") + 16).split('\r').value(0).toLongLong();
        if (raw.size() < at + length)
            return std::nullopt;
        a.body = raw.mid(at, length);
        at += length;
    }
    a.rest = raw.mid(at);
    return a;
}

QByteArray historyRequest(const QString& group, const QByteArray& token,
                          const QByteArray& extra = {}) {
    return "GET /api/messages?chat_id=" + group.toUtf8() +
           "&chat_type=group HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n" +
           extra + "\r\n";
}

// Text that needs every kind of escaping, and plain long lines.
QString textOf(int i) {
    switch (i % 4) {
    case 0:
        return QStringLiteral("кавычки \" и \\ обратная черта, \t табуляция\nи строка %1").arg(i);
    case 1:
        return QStringLiteral("управляющий \x01 и \x1f символ, эмодзи 😀 %1").arg(i);
    default:
        return QStringLiteral("Обычная строка переписки средней длины, номер %1. ")
            .arg(i)
            .repeated(4);
    }
}

} // namespace

class TestHistoryStream : public QObject {
    Q_OBJECT

private:
    static constexpr int kMessages = 16000; // several MiB: more than the socket buffers hold

    ServerProcess _server;
    std::unique_ptr<Http> _http;
    Account _ann, _bob;
    QString _group;

private Q_SLOTS:
    void writerMatchesTheJsonLibrary_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("plain") << QByteArray("hello world");
        QTest::newRow("quotes and backslash") << QByteArray("a \"b\" \\c\\");
        QTest::newRow("named escapes") << QByteArray("\b\f\n\r\t");
        QTest::newRow("other control characters") << QByteArray("\x01\x02\x1f\x7f", 4);
        QTest::newRow("nul") << QByteArray("a\0b", 3);
        QTest::newRow("cyrillic") << QByteArray("Привет, мир");
        QTest::newRow("three and four bytes") << QByteArray("€ 😀 𝄞");
        QTest::newRow("stray continuation") << QByteArray("a\x80z");
        QTest::newRow("truncated at the end") << QByteArray("a\xD0");
        QTest::newRow("truncated before ascii") << QByteArray("a\xE2\x82z");
        QTest::newRow("overlong") << QByteArray("\xC0\xAF\xE0\x80\x80");
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80x");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80 \xF5\x80");
        QTest::newRow("bad lead bytes") << QByteArray("\xFF\xFE ok");
        QTest::newRow("broken then good") << QByteArray("\xF0\x9F\x98\xD0\x9F");
    }
    void writerMatchesTheJsonLibrary() {
        QFETCH(QByteArray, text);
        QByteArray written;
        JsonWriter::appendString(written, std::string_view(text.constData(), size_t(text.size())));
        QCOMPARE(written, dumpJson(Json(text.toStdString())));
    }

    void rowRecordMatchesTheRecordWriter_data() {
        QTest::addColumn<bool>("reply");
        QTest::addColumn<bool>("edited");
        QTest::newRow("plain") << false << false;
        QTest::newRow("reply, edited") << true << true;
    }
    void rowRecordMatchesTheRecordWriter() {
        QFETCH(bool, reply);
        QFETCH(bool, edited);
        Message m;
        m.id = QStringLiteral("m1");
        m.chatId = QStringLiteral("a_b");
        m.chatType = QStringLiteral("private");
        m.senderId = QStringLiteral("a");
        m.senderName = QStringLiteral("Аня \"А\"");
        m.text = QStringLiteral("строка\nвторая");
        m.createdAt = 1765000000123;
        m.edited = edited;
        if (reply) {
            m.replyTo = QStringLiteral("Боря");
            m.replyText = QStringLiteral("что?");
        }
        const std::string id = m.id.toStdString(), chatId = m.chatId.toStdString(),
                          chatType = m.chatType.toStdString(), sender = m.senderId.toStdString(),
                          name = m.senderName.toStdString(), text = m.text.toStdString(),
                          replyTo = m.replyTo.value_or(QString()).toStdString(),
                          replyText = m.replyText.value_or(QString()).toStdString();
        MessageRowView row{id,   chatId,      chatType, sender,       name,
                           text, m.createdAt, m.edited, std::nullopt, std::nullopt};
        if (reply) {
            row.replyTo = replyTo;
            row.replyText = replyText;
        }
        QByteArray written;
        RecordJson::appendMessage(written, row);
        QCOMPARE(written, dumpJson(RecordJson::message(m)));
        QCOMPARE(RecordJson::messageText(m), written);
    }

    // Rows are written straight into the server's database file, as a long-lived chat
    // would have them; the server reads them as its own.
    void initTestCase() {
        QVERIFY(_server.start());
        _http = std::make_unique<Http>(_server);
        _ann = registerAccount(*_http, QStringLiteral("Анна"));
        _bob = registerAccount(*_http, QStringLiteral("Борис"));
        _group = createGroup(*_http, _ann, {_bob.id});
        QVERIFY(!_group.isEmpty());
        QSqlDatabase db = openStoredDatabase(_server, QStringLiteral("fill"));
        QVERIFY(db.isOpen());
        QSqlQuery q(db);
        if (!_server.usesPostgres())
            QVERIFY(q.exec(QStringLiteral("PRAGMA busy_timeout = 5000")));
        QVERIFY(db.transaction());
        QVERIFY(q.prepare(QStringLiteral(
            "INSERT INTO messages (id, chat_id, chat_type, sender_id, sender_name, text, "
            "created_at, edited, reply_to, reply_text) VALUES (?, ?, 'group', ?, ?, ?, ?, ?, ?, "
            "?)")));
        for (int i = 0; i < kMessages; ++i) {
            q.addBindValue(QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0')));
            q.addBindValue(_group);
            q.addBindValue(i % 2 ? _bob.id : _ann.id);
            q.addBindValue(i % 2 ? QStringLiteral("Борис") : QStringLiteral("Анна"));
            q.addBindValue(textOf(i));
            // Pairs share a time: the order of posting decides between them.
            q.addBindValue(qint64(1700000000000) + i / 2);
            q.addBindValue(i % 7 == 0 ? 1 : 0);
            q.addBindValue(i % 5 == 0 ? QVariant(QStringLiteral("Анна")) : QVariant());
            q.addBindValue(i % 5 == 0 ? QVariant(textOf(i - 1)) : QVariant());
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        QVERIFY(db.commit());
        q.finish();
        db.close();
    }

    // A reader that takes its time holds nobody else up: another user's request is
    // answered and a chat event delivered while the history is still on its way, and the
    // history then arrives whole, in order, with every record as it was stored.
    void othersAreServedWhileALongHistoryGoesOut() {
        WsPeer listener;
        QVERIFY(listener.open(_server.wsUrl("/ws/chat/" + _group), _bob.token));
        listener.join(_bob.id);
        SlowReader reader(_server.port());
        QVERIFY(reader.send(historyRequest(_group, _ann.token)));

        const Reply me = _http->get("/api/users/me", _bob.token);
        QCOMPARE(me.status, 200);
        const Reply posted = _http->post("/api/messages",
                                         {{"chat_id", _group.toStdString()},
                                          {"chat_type", "group"},
                                          {"sender_name", "Борис"},
                                          {"text", "пока история идёт"}},
                                         _bob.token);
        QCOMPARE(posted.status, 201);
        QVERIFY(listener.next("new_message").has_value());

        const auto answer = takeAnswer(reader.readAll());
        QVERIFY(answer.has_value());
        QVERIFY(answer->head.startsWith("HTTP/1.1 200"));
        QVERIFY(answer->chunks > 1); // written in parts, not built whole
        QVERIFY(answer->rest.isEmpty());
        const Json body = Json::parse(answer->body.toStdString(), nullptr, false);
        QVERIFY(body.is_object());
        QCOMPARE(body.size(), size_t(1));
        const Json& messages = body["messages"];
        // Posted after the read began: not part of this answer.
        QCOMPARE(messages.size(), size_t(kMessages));
        for (int i = 0; i < kMessages; ++i) {
            const Json& m = messages[size_t(i)];
            QCOMPARE(str(m["id"]), QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0')));
            QCOMPARE(str(m["text"]), textOf(i));
            QCOMPARE(m["edited"].get<int>(), i % 7 == 0 ? 1 : 0);
            QCOMPARE(m.contains("reply_text"), i % 5 == 0);
        }
        // The same record as any other answer gives for it.
        QVERIFY(messages[5] == _http
                                   ->get("/api/messages?chat_id=" + _group.toUtf8() +
                                             "&chat_type=group&limit=1&before=m000006",
                                         _ann.token)
                                   .json["messages"][0]);
        QVERIFY(!reader.closedByServer());
    }

    // The connection is closed after a long answer when the client asked for that, or when
    // it sent another request before this one was done: that request's answer would have
    // landed inside the long one.
    void closeAfterALongAnswer_data() {
        QTest::addColumn<QByteArray>("requests");
        QTest::newRow("Connection: close")
            << historyRequest(_group, _ann.token, "Connection: close\r\n");
        QTest::newRow("a request sent behind it")
            << historyRequest(_group, _ann.token) + "GET /api/version HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    void closeAfterALongAnswer() {
        QFETCH(QByteArray, requests);
        SlowReader reader(_server.port());
        QVERIFY(reader.send(requests));
        const auto answer = takeAnswer(reader.readAll());
        QVERIFY(answer.has_value());
        QVERIFY(answer->rest.isEmpty());
        QCOMPARE(Json::parse(answer->body.toStdString())["messages"].size(), size_t(kMessages + 1));
        QVERIFY(reader.closedByServer());
    }

    // A short history is one ordinary answer with its length.
    void shortHistoryHasALength() {
        SlowReader reader(_server.port());
        QVERIFY(reader.send("GET /api/messages?chat_id=" + _group.toUtf8() +
                            "&chat_type=group&limit=3 HTTP/1.1\r\nHost: x\r\nAuthorization: "
                            "Bearer " +
                            _ann.token + "\r\nConnection: close\r\n\r\n"));
        const auto answer = takeAnswer(reader.readAll());
        QVERIFY(answer.has_value());
        QVERIFY(answer->head.contains("Content-Length: "));
        QCOMPARE(Json::parse(answer->body.toStdString())["messages"].size(), size_t(3));
    }
};

QTEST_GUILESS_MAIN(TestHistoryStream)
#include "tst_history_stream.moc"
