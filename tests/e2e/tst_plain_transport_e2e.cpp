// A client on a plain loopback service never loads the TLS libraries: its REST calls and
// its room connections go to the real vesk_server, and the process maps no TLS library
// afterwards. An https origin has them loaded before its first request; a "wss" address
// still gets the toolkit's socket with its TLS.
#include "services/api_client.h"
#include "services/secure_web_socket.h"
#include "services/service_origin.h"
#include "services/ws_client.h"
#include "support/client_fixture.h"
#include "support/server_harness.h"
#include "support/server_process.h"

#include <QFile>
#include <QTest>
#include <QUrl>

namespace {

// The first mapping of a TLS library in this process, or nothing.
QByteArray tlsMapping() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return "no /proc/self/maps";
    for (const QByteArray& line : maps.readAll().split('\n')) {
        if (line.contains("libssl.so") || line.contains("libcrypto.so") ||
            line.contains("opensslbackend"))
            return line;
    }
    return {};
}

// The text of the last "new_message" event among `events`.
QString lastText(const QList<Json>& events) {
    for (qsizetype i = events.size() - 1; i >= 0; --i) {
        if (events[i].value("type", "") == "new_message")
            return harness::str(events[i]["message"].value("text", Json()));
    }
    return {};
}

} // namespace

class TestPlainTransportE2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aPlainServiceLoadsNoTls() {
        QVERIFY2(tlsMapping().isEmpty(), tlsMapping().constData());
        ServerProcess server;
        QVERIFY(server.start());
        prepareTransport(server.origin()); // as start-up does with the built-in origin
        harness::Http http(server);
        const harness::Account me = harness::registerAccount(http, QStringLiteral("Ваня"));
        const harness::Account vera = harness::registerAccount(http, QStringLiteral("Вера"));
        const QString chat = harness::privateChatId(me.id, vera.id);

        ServiceLink link(server.origin(), QString::fromLatin1(me.token));
        QCoro::waitFor(link.api.init());
        WsClient room(link.api);
        QList<Json> received;
        connect(&room, &WsClient::received, this, [&](const Json& event) { received << event; });
        QCoro::waitFor(room.connect(chat, me.id, QStringLiteral("Ваня")));

        const auto post = [&](const QString& text) {
            return http
                .post("/api/messages",
                      {{"chat_id", chat.toStdString()},
                       {"chat_type", "private"},
                       {"sender_name", "Вера"},
                       {"text", text.toStdString()}},
                      vera.token)
                .status;
        };
        // Joined once the service has taken the join frame; a post before that passes by.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return post(QStringLiteral("вход")) == 201 &&
                       QTest::qWaitFor([&] { return !received.isEmpty(); }, 200);
            },
            10000));
        // Short and long frames (the long one takes the 16-bit length), both ways: the
        // join went out, the service's events come in.
        for (const QString& text : {QStringLiteral("привет"), QString(10000, QChar(0x0436))}) {
            QCOMPARE(post(text), 201);
            QTRY_COMPARE(lastText(received), text);
        }
        room.dispose();
        QVERIFY2(tlsMapping().isEmpty(), tlsMapping().constData());
    }

    void aSecureOriginLoadsTlsBeforeItsFirstRequest() {
        QVERIFY2(tlsMapping().isEmpty(), tlsMapping().constData());
        prepareTransport(QStringLiteral("https://chat.example"));
        QVERIFY(!tlsMapping().isEmpty());
    }

    void aSecureAddressGetsTheToolkitsTls() {
        std::unique_ptr<WebSocketChannel> channel(
            WebSocketChannel::forUrl(QUrl(QStringLiteral("wss://127.0.0.1:9/ws/user"))));
        QVERIFY(qobject_cast<SecureWebSocket*>(channel.get()));
        QVERIFY(!tlsMapping().isEmpty());
    }
};

QTEST_MAIN(TestPlainTransportE2e)
#include "tst_plain_transport_e2e.moc"
