/*
 * Lets a test written as straight-line code talk to a server through Qt's asynchronous sockets.
 * waitUntil() is the base: it runs the event loop until a condition holds, and Http::send() and
 * the waiting methods of WsPeer are built on it. Http turns each request into a finished Reply,
 * and the account and group helpers use it to set up data. WsPeer collects frames while events are
 * processed, so its lists grow only when something runs the event loop.
 */
#pragma once

// Drives a real vesk_server process over real sockets: the server binary started on a
// free loopback port, an HTTP client and WebSocket peers. Header-only, because every
// tst_*.cpp here is its own executable.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "support/server_process.h"

namespace harness {

using Json = nlohmann::ordered_json;

// The condition is checked before the time, so one that already holds returns true without
// processing events, and one met during the last wait still counts. Other slots of the test may
// run inside this call.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    // Sleeps until an event comes (the tick at the latest): processEvents with a time
    // limit never waits, and a spinning wait takes a core from the processes it waits for.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Gives an empty string for anything but a JSON string, where get() would throw.
inline QString str(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

struct Reply {
    // Stays 0 when no HTTP answer came, as after a refused connection or a time-out.
    int status = 0;
    QByteArray raw;
    QByteArray contentType;
    Json json; // discarded when the body is not JSON

    // value() throws on anything but an object, hence the check; a body without "error" gives an
    // empty string.
    QString error() const {
        return json.is_object() ? str(json.value("error", Json())) : QString();
    }
};

class Http {
public:
    explicit Http(const ServerProcess& server) : _origin(server.origin().toLatin1()) {}
    // Any origin: a proxy in front of servers, say.
    explicit Http(const QString& origin) : _origin(origin.toLatin1()) {}

    // pathAndQuery is sent exactly as given (already percent-encoded).
    Reply send(const QByteArray& verb, const QByteArray& pathAndQuery, const QByteArray& body = {},
               const QByteArray& token = {}, const QByteArray& contentType = "application/json") {
        QNetworkRequest request(QUrl::fromEncoded(_origin + pathAndQuery, QUrl::StrictMode));
        request.setRawHeader("Content-Type", contentType);
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        QNetworkReply* reply = _nam.sendCustomRequest(request, verb, body);
        // The result is not checked: after 15 seconds without an end, the reply is read as it
        // stands.
        waitUntil([reply] { return reply->isFinished(); }, 15000);
        Reply result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.raw = reply->readAll();
        result.contentType = reply->rawHeader("Content-Type");
        // The last argument turns exceptions off, so an empty or non-JSON body gives a discarded
        // value instead of a throw.
        result.json = Json::parse(result.raw.constBegin(), result.raw.constEnd(), nullptr, false);
        reply->deleteLater();
        return result;
    }

    Reply get(const QByteArray& path, const QByteArray& token = {}) {
        return send("GET", path, {}, token);
    }
    Reply post(const QByteArray& path, const Json& body, const QByteArray& token = {}) {
        return send("POST", path, QByteArray::fromStdString(body.dump()), token);
    }
    Reply put(const QByteArray& path, const Json& body, const QByteArray& token = {}) {
        return send("PUT", path, QByteArray::fromStdString(body.dump()), token);
    }
    Reply del(const QByteArray& path, const QByteArray& token = {}) {
        return send("DELETE", path, {}, token);
    }

private:
    QByteArray _origin;
    QNetworkAccessManager _nam;
};

struct Account {
    QString id;
    QByteArray token;
    QString name;
    QString email;
    QString password;
};

inline Account registerAccount(Http& http, const QString& name, QString email = {},
                               const QString& password = QStringLiteral("пароль-1")) {
    static int counter = 0;
    if (email.isEmpty())
        email = QStringLiteral("user%1@example.test").arg(++counter);
    const Reply r = http.post("/api/auth/register", {{"name", name.toStdString()},
                                                     {"email", email.toStdString()},
                                                     {"password", password.toStdString()}});
    if (r.status != 201 || !r.json.is_object())
        return {};
    return {str(r.json["user"]["id"]),
            QByteArray::fromStdString(r.json["token"].get<std::string>()), name, email, password};
}

// The smaller id goes first, so both sides get the same chat id: ("b", "a") and ("a", "b") both
// give "a_b". The comparison is case-sensitive, by UTF-16 code unit.
inline QString privateChatId(const QString& a, const QString& b) {
    return a < b ? a + QLatin1Char('_') + b : b + QLatin1Char('_') + a;
}

// The owner is known to the server by the token and is not added to `members` here. Returns an
// empty id unless the server answers 201.
inline QString createGroup(Http& http, const Account& owner, const QStringList& members,
                           const QString& name = QStringLiteral("Сервер")) {
    // Starts as an array so that an empty member list is sent as [] and not as null.
    Json ids = Json::array();
    for (const QString& m : members)
        ids.push_back(m.toStdString());
    const Reply r =
        http.post("/api/groups", {{"name", name.toStdString()}, {"members", ids}}, owner.token);
    return r.status == 201 ? str(r.json["group"]["id"]) : QString();
}

// One WebSocket connection with everything it received, in order.
class WsPeer {
public:
    WsPeer() {
        QObject::connect(&_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            // Text that is not JSON is kept too, as a discarded value; next() and count()
            // therefore check is_object() first.
            frames.push_back(Json::parse(text.toStdString(), nullptr, false));
        });
        // All three fields are set in one slot, so once waitClosed() returns true the code and the
        // reason are there as well.
        QObject::connect(&_socket, &QWebSocket::disconnected, [this] {
            closed = true;
            closeCode = _socket.closeCode();
            closeReason = _socket.closeReason();
        });
    }

    // Opens the connection; true once the handshake succeeded.
    bool open(const QUrl& url, const QByteArray& token) {
        QNetworkRequest request(url);
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        _socket.open(request);
        // `closed` ends the wait early when the connection goes down during the handshake.
        waitUntil([this] { return _socket.state() == QAbstractSocket::ConnectedState || closed; });
        return _socket.state() == QAbstractSocket::ConnectedState;
    }

    void send(const Json& message) { sendRaw(QString::fromStdString(message.dump())); }
    void sendRaw(const QString& text) {
        _socket.sendTextMessage(text);
        // Hands the frame to the system now, without waiting for the event loop to run.
        _socket.flush();
    }
    void join(const QString& uid, const QString& name = QStringLiteral("user")) {
        send({{"type", "join"}, {"uid", uid.toStdString()}, {"name", name.toStdString()}});
    }
    // Cuts the connection without the closing handshake that close() goes through.
    void drop() { _socket.abort(); }
    void close() { _socket.close(); }

    // Waits for the next not yet taken frame of this type and takes it.
    std::optional<Json> next(const std::string& type, int timeoutMs = 5000) {
        std::optional<Json> found;
        waitUntil(
            [&] {
                // Takes the oldest match and leaves the other frames in order: with types a, b, a
                // waiting, next("b") leaves a, a. A frame that came before the call is found at
                // once.
                for (size_t i = 0; i < frames.size(); ++i) {
                    if (frames[i].is_object() && frames[i].value("type", "") == type) {
                        found = frames[i];
                        frames.erase(frames.begin() + qsizetype(i));
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    // Counts only frames already received and not taken by next(); it does not process events, so
    // wait first for what should have arrived.
    int count(const std::string& type) const {
        int n = 0;
        for (const Json& f : frames)
            n += f.is_object() && f.value("type", "") == type;
        return n;
    }

    bool waitClosed(int timeoutMs = 5000) {
        return waitUntil([this] { return closed; }, timeoutMs);
    }

    std::vector<Json> frames;
    bool closed = false;
    int closeCode = 0;
    QString closeReason;

private:
    // Declared last and so destroyed first: a slot that runs while the socket goes down still
    // finds the fields above alive.
    QWebSocket _socket;
};

// Keeps the order of "users". A message without that list gives an empty result, and a user
// without a string uid gives an empty entry.
inline QStringList participantIds(const Json& message) {
    QStringList ids;
    for (const Json& u : message.value("users", Json::array()))
        ids.append(str(u.value("uid", Json())));
    return ids;
}

} // namespace harness
