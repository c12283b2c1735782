/*
 * Runs a scripted HTTP and WebSocket endpoint on one loopback port inside the test's own event
 * loop. Each accepted connection is peeked until a full request head is there, then goes either to
 * the WebSocket server as an upgrade or through recording, reply lookup and writing as plain HTTP.
 * A request is recorded and announced by signal before its reply is looked up, so a test can still
 * script the answer from the handler. HTTP scripts are keyed by method and decoded path, while
 * WebSockets are addressed by the order in which they were adopted. Everything shared sits in one
 * private struct that signal handlers reach through the fixture object.
 */
#include "fake_service.h"

#include "http_message.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace fake_http;

namespace {

// Upper-cases the method only, so "get" and "GET" share the key "GET /a" while paths stay
// case-sensitive. Registration and lookup both go through here and must keep doing so to meet on
// the same key.
QString routeKey(const QByteArray& method, const QString& path) {
    return QString::fromLatin1(method.toUpper()) + u' ' + path;
}

// A repeated header is stored once, with its values joined by ", " in the order sent; the contains
// check only avoids joining them again for each repeat.
QMap<QByteArray, QByteArray> headerMap(const RequestHead& head) {
    QMap<QByteArray, QByteArray> map;
    for (const auto& pair : head.headers)
        if (!map.contains(pair.first))
            map.insert(pair.first, head.header(pair.first));
    return map;
}

// Only the status is changed, so the body stays the default "{}" and respond() labels it as JSON.
FakeService::Reply notFound() {
    FakeService::Reply reply;
    reply.status = 404;
    return reply;
}

FakeService::Reply plainError(int status, const QByteArray& text) {
    FakeService::Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "text/plain"}};
    reply.body = text;
    return reply;
}

} // namespace

// State behind the fixture. Entry i of sockets and entry i of webSockets describe the same
// connection, so the two lists must grow together and nothing may be removed from either, or the
// indices given to tests would shift.
struct FakeService::Impl {
    FakeService* q;
    QTcpServer tcpServer;
    // This server never listens by itself; it gets its connections from upgrade(), which lets HTTP
    // and WebSocket clients share one port.
    QWebSocketServer wsServer{QStringLiteral("FakeService"), QWebSocketServer::NonSecureMode};
    QHash<QString, QList<Reply>> routes;
    QHash<QString, std::function<Reply(const Request&)>> answerers;
    QList<Request> requests;
    QList<Socket> sockets;
    // Guarded pointers: an entry turns null once its closed WebSocket is deleted, while the
    // matching record in sockets stays readable.
    QList<QPointer<QWebSocket>> webSockets;
    // Connections waiting for a delayed reply; later requests on them wait too, so answers
    // keep their order.
    QSet<QTcpSocket*> busy;
    // Upgrade requests parsed by us, keyed by client port, until the handshake completes.
    QHash<quint16, Socket> handshakes;
    bool refusingSockets = false;
    int refusedSockets = 0;

    explicit Impl(FakeService* owner) : q(owner) {}

    void acceptConnections();
    void process(QTcpSocket* socket);
    void serve(QTcpSocket* socket, const RequestHead& head, const QByteArray& body);
    Reply takeReply(const QByteArray& method, const QString& path);
    void respond(QTcpSocket* socket, const QByteArray& method, const Reply& reply, bool close);
    void upgrade(QTcpSocket* socket, const RequestHead& head);
    void adoptWebSockets();
    QWebSocket* webSocket(int index) const;
};

// Takes all pending connections, since one newConnection signal may stand for several.
void FakeService::Impl::acceptConnections() {
    while (QTcpSocket* socket = tcpServer.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, q, [this, socket] { process(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, q, [this, socket] {
            // The set holds raw addresses, so a dead socket must leave it before a later
            // connection can be allocated at the same address and look busy.
            busy.remove(socket);
            socket->deleteLater();
        });
        // Bytes may have arrived before readyRead was connected; without this call such a request
        // would sit unanswered until the client sent more.
        if (socket->bytesAvailable() > 0)
            process(socket);
    }
}

// Peeks rather than reads until a whole request is there, so an upgrade request can be
// handed to the WebSocket server untouched.
void FakeService::Impl::process(QTcpSocket* socket) {
    // Each round handles one request, so several sent back to back are answered in order. A
    // delayed reply marks the socket busy and a closing reply takes it out of ConnectedState;
    // either one ends the loop.
    while (!busy.contains(socket) && socket->state() == QAbstractSocket::ConnectedState) {
        // Only the head is peeked; a large body is read once, when it is complete.
        const QByteArray available =
            socket->peek(qMin<qint64>(socket->bytesAvailable(), maxHeadBytes));
        RequestHead head;
        // The peek stops at maxHeadBytes, and the parser calls that many bytes without a blank
        // line invalid, so an endless head gets a 400 instead of being waited on forever.
        const ParseResult parsed = parseRequestHead(available, head);
        if (parsed == ParseResult::Incomplete)
            return;
        if (parsed == ParseResult::Invalid) {
            // No method can be relied on after a failed parse; "GET" makes respond() send the
            // error text, which it would leave out for HEAD.
            respond(socket, "GET", plainError(400, "malformed request"), true);
            return;
        }
        // Must come before the accepting branch below. A refused upgrade is counted but appears
        // neither in requests nor in sockets.
        if (head.hasToken("upgrade", "websocket") && refusingSockets) {
            ++refusedSockets;
            socket->readAll();
            respond(socket, head.method, plainError(503, "unavailable"), true);
            return;
        }
        if (head.hasToken("upgrade", "websocket")) {
            upgrade(socket, head);
            return;
        }
        // The end of a chunked body is not worked out here, so the next request could not be found
        // either; the connection is closed after the 501.
        if (!head.header("transfer-encoding").isEmpty()) {
            socket->readAll();
            respond(socket, head.method, plainError(501, "chunked bodies are not supported"), true);
            return;
        }
        qsizetype bodyLength = 0;
        // Without the header the body is taken as empty. Repeated headers arrive joined, so "5, 5"
        // fails the number conversion and gets a 400.
        if (const QByteArray length = head.header("content-length"); !length.isEmpty()) {
            bool ok = false;
            bodyLength = length.toLongLong(&ok);
            if (!ok || bodyLength < 0) {
                respond(socket, head.method, plainError(400, "bad Content-Length"), true);
                return;
            }
        }
        // Nothing has been consumed yet, so returning is enough: the next readyRead parses the
        // same head again. With a 120-byte head and Content-Length 5 it waits for 125 bytes, reads
        // exactly those and keeps the last 5 as the body; further bytes stay for the next round.
        if (socket->bytesAvailable() < head.length + bodyLength)
            return;
        const QByteArray body = socket->read(head.length + bodyLength).mid(head.length);
        serve(socket, head, body);
    }
}

void FakeService::Impl::serve(QTcpSocket* socket, const RequestHead& head, const QByteArray& body) {
    Request request;
    request.method = head.method;
    splitTarget(head.target, request.rawPath, request.rawQuery);
    request.path = QUrl::fromPercentEncoding(request.rawPath);
    request.query = decodeQuery(request.rawQuery);
    request.headers = headerMap(head);
    request.body = body;
    // HTTP/1.1 connections stay open unless the client asks to close; HTTP/1.0 ones close unless
    // it asks for keep-alive.
    const bool close = head.hasToken("connection", "close") ||
                       (head.version == "HTTP/1.0" && !head.hasToken("connection", "keep-alive"));

    requests.append(request);
    QPointer<QTcpSocket> guard(socket);
    // The index is the request's position in requests at this moment. The code below works on the
    // local copy, so a handler may even clear the recorded list.
    Q_EMIT q->requestReceived(int(requests.size() - 1));
    if (!guard)
        return;

    // Looked up only after the signal, so a script set by its handler applies to this request. A
    // function from onRequest() wins over queued replies for the same key.
    const auto answerer = answerers.constFind(routeKey(request.method, request.path));
    const Reply reply = answerer != answerers.cend() ? (*answerer)(request)
                                                     : takeReply(request.method, request.path);
    if (reply.delayMs <= 0) {
        respond(socket, request.method, reply, close);
        return;
    }
    busy.insert(socket);
    // The socket is the timer's context: if the client went away and the socket is gone,
    // the answer is simply dropped.
    QTimer::singleShot(reply.delayMs, socket,
                       [this, socket, method = request.method, reply, close] {
                           // The order matters: process() does nothing while the socket is busy,
                           // and it must run after the reply to pick up requests that arrived
                           // during the delay, whose readyRead has already passed. If the reply
                           // closed the connection, process() returns at once.
                           busy.remove(socket);
                           respond(socket, method, reply, close);
                           process(socket);
                       });
}

// Uses up the queue but keeps its last entry: with replies A and B, the first request gets A and
// every later one gets B. An unknown key or an empty queue gives the 404.
FakeService::Reply FakeService::Impl::takeReply(const QByteArray& method, const QString& path) {
    const auto it = routes.find(routeKey(method, path));
    if (it == routes.end() || it->isEmpty())
        return notFound();
    return it->size() > 1 ? it->takeFirst() : it->first();
}

// Writes the head and then the body, or drops the reply if the client is no longer connected. The
// close flag is a local copy that a scripted header can switch on but not off.
void FakeService::Impl::respond(QTcpSocket* socket, const QByteArray& method, const Reply& reply,
                                bool close) {
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    const bool noBody = statusForbidsBody(reply.status);
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bool hasContentType = false;
    for (const auto& [name, value] : reply.headers) {
        const QByteArray lower = name.toLower();
        // Framing is ours: a scripted length could desynchronise the connection.
        if (lower == "content-length" || lower == "transfer-encoding")
            continue;
        if (lower == "connection" && value.toLower().contains("close"))
            close = true;
        hasContentType = hasContentType || lower == "content-type";
        head += name + ": " + value + "\r\n";
    }
    if (!hasContentType && !noBody)
        head += "Content-Type: application/json\r\n";
    // Gives the full body size even for HEAD and for stalled replies. A 10-byte body with
    // stallAfterBytes 4 announces 10 and sends 4, which leaves the client waiting for the rest.
    head += "Content-Length: " + QByteArray::number(noBody ? 0 : reply.body.size()) + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    if (!noBody && method != "HEAD")
        socket->write(reply.stallAfterBytes >= 0 ? reply.body.left(reply.stallAfterBytes)
                                                 : reply.body);
    // disconnectFromHost() lets the data already written go out before closing; abort() would
    // discard it.
    if (close)
        socket->disconnectFromHost();
}

void FakeService::Impl::upgrade(QTcpSocket* socket, const RequestHead& head) {
    Socket record;
    splitTarget(head.target, record.rawPath, record.rawQuery);
    record.path = QUrl::fromPercentEncoding(record.rawPath);
    record.headers = headerMap(head);
    // Stored before the hand-over so that adoptWebSockets() can find it; the client's port is what
    // both sides of the handshake have in common.
    handshakes.insert(socket->peerPort(), record);
    // Drops our readyRead and disconnected handlers, so that process() does not compete for the
    // bytes and the socket is not deleted from here once the WebSocket server has it.
    QObject::disconnect(socket, nullptr, q, nullptr);
    wsServer.handleConnection(socket);
}

// Turns finished handshakes into recorded sockets. The record is complete and its handlers are
// connected before socketConnected is emitted, so a test can read it or send frames from that
// handler.
void FakeService::Impl::adoptWebSockets() {
    while (QWebSocket* ws = wsServer.nextPendingConnection()) {
        Socket record = handshakes.take(ws->peerPort());
        // take() returns an empty record when the port is unknown, which shows as an empty path.
        if (record.rawPath.isEmpty()) {
            // Fallback: what the WebSocket server kept of the handshake.
            const QUrl url = ws->requestUrl();
            record.rawPath = url.path(QUrl::FullyEncoded).toUtf8();
            record.rawQuery = url.query(QUrl::FullyEncoded).toUtf8();
            record.path = url.path();
            for (const QByteArray& name : ws->request().rawHeaderList())
                record.headers.insert(name.toLower(), ws->request().rawHeader(name));
        }
        const int index = int(sockets.size());
        sockets.append(record);
        webSockets.append(ws);
        ws->setParent(q);
        // Handlers capture the index rather than a reference, because appending a later record may
        // move the list's elements.
        QObject::connect(ws, &QWebSocket::textMessageReceived, q, [this, index](const QString& m) {
            sockets[index].textFrames.append(m.toUtf8());
            Q_EMIT q->frameReceived(index);
        });
        QObject::connect(ws, &QWebSocket::binaryMessageReceived, q,
                         [this, index](const QByteArray& m) {
                             sockets[index].binaryFrames.append(m);
                             Q_EMIT q->frameReceived(index);
                         });
        // The record is kept and only marked closed, so its frames can still be read after the
        // WebSocket is deleted.
        QObject::connect(ws, &QWebSocket::disconnected, q, [this, index, ws] {
            sockets[index].open = false;
            ws->deleteLater();
            Q_EMIT q->socketClosed(index);
        });
        Q_EMIT q->socketConnected(index);
    }
}

// Returns null for an index out of range, with a warning, and also for a WebSocket already deleted
// after closing, without one; callers must check.
QWebSocket* FakeService::Impl::webSocket(int index) const {
    if (index < 0 || index >= webSockets.size()) {
        qWarning("FakeService: no WebSocket #%d", index);
        return nullptr;
    }
    return webSockets[index];
}

FakeService::FakeService(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {
    connect(&d->tcpServer, &QTcpServer::newConnection, this, [this] { d->acceptConnections(); });
    connect(&d->wsServer, &QWebSocketServer::newConnection, this, [this] { d->adoptWebSockets(); });
    // Port 0 lets the system pick a free port, so several fixtures can run side by side; port()
    // tells which one it was.
    if (!d->tcpServer.listen(QHostAddress::LocalHost, 0))
        qFatal("FakeService: cannot listen on 127.0.0.1: %s",
               qPrintable(d->tcpServer.errorString()));
}

FakeService::~FakeService() {
    // Cut every signal into this object first, so nothing fires into a half-destroyed fixture.
    disconnect(&d->tcpServer, nullptr, this, nullptr);
    disconnect(&d->wsServer, nullptr, this, nullptr);
    d->tcpServer.close();
    for (const QPointer<QWebSocket>& ws : std::as_const(d->webSockets)) {
        if (!ws)
            continue;
        // abort() would otherwise emit disconnected and run the handler that schedules deletion
        // and emits socketClosed.
        disconnect(ws, nullptr, this, nullptr);
        ws->abort();
        delete ws.data();
    }
    // Sockets from nextPendingConnection() are children of the server, so this finds open plain
    // HTTP connections without a separate list.
    const QList<QTcpSocket*> connections = d->tcpServer.findChildren<QTcpSocket*>();
    for (QTcpSocket* socket : connections) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
}

quint16 FakeService::port() const {
    return d->tcpServer.serverPort();
}

QString FakeService::origin() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// Stores a queue of one, which takeReply() never empties, so the reply repeats for each request.
void FakeService::on(const QByteArray& method, const QString& path, Reply reply) {
    d->routes.insert(routeKey(method, path), {std::move(reply)});
}

void FakeService::onJson(const QByteArray& method, const QString& path, int status,
                         const QByteArray& json, int delayMs) {
    Reply reply;
    reply.status = status;
    reply.body = json;
    reply.delayMs = delayMs;
    on(method, path, std::move(reply));
}

void FakeService::onRequest(const QByteArray& method, const QString& path,
                            std::function<Reply(const Request&)> answer) {
    d->answerers.insert(routeKey(method, path), std::move(answer));
}

// An empty list removes the script, and the path answers 404 again.
void FakeService::onSequence(const QByteArray& method, const QString& path, QList<Reply> replies) {
    if (replies.isEmpty())
        d->routes.remove(routeKey(method, path));
    else
        d->routes.insert(routeKey(method, path), std::move(replies));
}

const QList<FakeService::Request>& FakeService::requests() const {
    return d->requests;
}

// Returns copies, matched on the decoded path without the query, so "/a%20b?x=1" is found as "/a
// b".
QList<FakeService::Request> FakeService::requestsTo(const QByteArray& method,
                                                    const QString& path) const {
    QList<Request> result;
    for (const Request& request : d->requests)
        if (request.method.compare(method, Qt::CaseInsensitive) == 0 && request.path == path)
            result.append(request);
    return result;
}

// Indices restart too: the next requestReceived carries 0.
void FakeService::clearRequests() {
    d->requests.clear();
}

int FakeService::socketCount() const {
    return int(d->sockets.size());
}

// An unknown index gives a shared, closed, empty record, so the reference is always usable. A real
// one points into a growing list and should not be kept across new connections.
const FakeService::Socket& FakeService::socket(int index) const {
    static const Socket none = [] {
        Socket closed;
        closed.open = false;
        return closed;
    }();
    if (index < 0 || index >= d->sockets.size()) {
        qWarning("FakeService: no WebSocket #%d", index);
        return none;
    }
    return d->sockets[index];
}

void FakeService::sendText(int index, const QByteArray& frame) {
    if (QWebSocket* ws = d->webSocket(index))
        ws->sendTextMessage(QString::fromUtf8(frame));
}

void FakeService::sendBinary(int index, const QByteArray& frame) {
    if (QWebSocket* ws = d->webSocket(index))
        ws->sendBinaryMessage(frame);
}

// Starts the closing handshake; the record's open flag turns false only when the disconnected
// signal arrives.
void FakeService::closeSocket(int index, int code, const QString& reason) {
    if (QWebSocket* ws = d->webSocket(index))
        ws->close(QWebSocketProtocol::CloseCode(code), reason);
}

// Affects new upgrades only. WebSockets already open stay open, and the refusal count is not reset
// by switching.
void FakeService::setRefusingSockets(bool refuse) {
    d->refusingSockets = refuse;
}

int FakeService::refusedSockets() const {
    return d->refusedSockets;
}
