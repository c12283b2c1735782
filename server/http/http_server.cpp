/*
 * Connects Qt's HTTP server to the dispatcher and the realtime gateway. An ordinary request takes
 * a place in its socket's AnswerOrder, is dispatched, and its response is delivered to that place
 * at once, when a future finishes, or when a pending answer settles; the order then calls back to
 * write it whole or start a streamed body. An upgrade skips all this: its TCP socket is remembered
 * in _upgrading until the handshake is done, when admitWebSockets() pairs it with the new
 * WebSocket and passes both on.
 */
#include "http/http_server.h"

#include "http/answer_order.h"
#include "http/pending_answer.h"
#include "http/request_log.h"
#include "http/request_size_guard.h"
#include "http/streamed_body.h"
#include "rooms/realtime_gateway.h"
#include "rooms/room_address.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QWebSocket>

namespace {

// Headers, the body limit and the room paths are checked by us; this only bounds memory.
constexpr qint64 kRawRequestLimit = ApiDispatcher::kMaxBodyBytes + 64 * 1024;

QString methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options:
        return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch:
        return QStringLiteral("PATCH");
    default:
        return QStringLiteral("OTHER");
    }
}

// Returns the first line of that name, whatever its case, and an empty array when there is none.
QByteArray header(const QHttpServerRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Every line of a header that may be repeated, in order, as one list.
QByteArray headerList(const QHttpServerRequest& request, const QByteArray& name) {
    QByteArrayList values;
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values.join(',');
}

HttpRequest toHttpRequest(const QHttpServerRequest& request, const TrustedProxies& proxies) {
    HttpRequest r;
    r.method = methodName(request.method());
    r.path = request.url().path();
    // Kept percent-encoded so that an encoded & or = inside a value is not taken for a separator
    // when the query is split later.
    r.rawQuery = request.url().query(QUrl::FullyEncoded).toUtf8();
    r.contentType = header(request, "Content-Type");
    r.authorization = header(request, "Authorization");
    r.range = header(request, "Range");
    r.ifNoneMatch = header(request, "If-None-Match");
    r.body = request.body();
    r.peer = proxies.clientOf(request.remoteAddress(), headerList(request, "X-Forwarded-For"));
    return r;
}

bool isWebSocketUpgrade(const QHttpServerRequest& request) {
    return header(request, "Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

} // namespace

HttpServer::HttpServer(const ApiDispatcher& api, RealtimeGateway& realtime, ConnectionLimits limits,
                       TrustedProxies proxies, QObject* parent)
    : QAbstractHttpServer(parent), _api(api), _realtime(realtime), _limits(limits),
      _proxies(std::move(proxies)) {
    // Replaces whatever the caller set. The 64 KiB above the body limit leave room for the head,
    // and let a body slightly too large still reach the dispatcher and get its JSON 413.
    _limits.requestBytes = kRawRequestLimit;
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &HttpServer::admitWebSockets);
}

quint16 HttpServer::start(const QHostAddress& address, quint16 port) {
    auto* tcp = new GuardedTcpServer(_limits, this);
    // Qt's 50 overflows when the listeners of a large room come back together (a restart
    // of the server): the kernel then drops or cuts off what it cannot queue.
    tcp->setListenBacklogSize(kListenBacklog);
    // With port 0 the system picks a free port, which is why the result is read back from
    // serverPort(). On failure the server has not been bound yet, so it is deleted here.
    if (!tcp->listen(address, port)) {
        delete tcp;
        return 0;
    }
    bind(tcp);
    return tcp->serverPort();
}

// Closes the listeners only; connections already accepted stay open.
void HttpServer::stopListening() {
    for (QTcpServer* server : servers())
        server->close();
}

bool HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    QElapsedTimer timer;
    timer.start();
    // Measured on the encoded URL, in bytes: 8192 passes and 8193 is refused.
    if (request.url().toEncoded().size() > kMaxRequestTarget) {
        QHttpServerResponder responder = makeResponder(request, socket);
        HttpResponse refusal = HttpResponse::error(
            414, QStringLiteral("Слишком длинный адрес запроса: не более 8 КиБ."));
        write(responder, std::move(refusal));
        socket->disconnectFromHost();
        // The log gets "/" in place of the path, which keeps the overlong address out of it.
        RequestLog::write(methodName(request.method()), QStringLiteral("/"), 414,
                          timer.nsecsElapsed());
        return true;
    }
    if (isWebSocketUpgrade(request)) {
        // Accepted here, authenticated by the gateway once the handshake is done.
        const bool known = RoomAddress::fromPath(request.url().path()).has_value() &&
                           request.method() == QHttpServerRequest::Method::Get;
        if (known) {
            RequestSizeGuard::release(socket);
            // Clients at different addresses can share a peer port, so the hash holds several
            // sockets per key. The QPointer becomes null if the socket is destroyed before its
            // handshake ends.
            _upgrading.insert(socket->peerPort(), socket);
        }
        RequestLog::write(methodName(request.method()), request.url().path(), known ? 101 : 404,
                          timer.nsecsElapsed());
        // True lets Qt go on with the handshake; false sends the request to missingHandler(),
        // which writes the 404 logged here.
        return known;
    }
    if (StreamedBody::busy(socket)) {
        // Sent behind an answer still going out: its own answer would land inside that
        // one. The client learns by the close that it must ask again.
        StreamedBody::closeAfter(socket);
        RequestLog::write(methodName(request.method()), request.url().path(), 0,
                          timer.nsecsElapsed());
        return true;
    }
    RequestSizeGuard::requestStarted(socket);
    AnswerOrder& order = AnswerOrder::of(socket);
    // Taken before dispatching, so the place follows the order of arrival however long the answer
    // takes. From here on each path must deliver to this place, or later answers on the connection
    // would wait behind it.
    const quint64 place = order.take();
    HttpResponse response = _api.dispatch(toHttpRequest(request, _proxies));
    const bool close = header(request, "Connection").toLower().contains("close");
    // Holds copies of the method, path and close flag, because it may run long after this call has
    // returned and the request reference is no longer valid.
    const auto finish = [method = methodName(request.method()), path = request.url().path(), timer,
                         socket, close](int status, bool streamed) {
        RequestSizeGuard::requestDone(socket);
        RequestLog::write(method, path, status, timer.nsecsElapsed());
        // For a streamed body the close flag was already handed to StreamedBody::start, so closing
        // is left to it.
        if (close && !streamed)
            socket->disconnectFromHost(); // after what is queued has been sent
    };
    // Writes a settled answer; false while a streamed body keeps the connection.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    // The responder can be moved but not copied, while std::function needs a copyable callable;
    // the shared pointer lets the copies of this lambda use one responder.
    const auto answer = [socket, responder, finish, close](HttpResponse settled) -> bool {
        const int status = settled.status;
        // Either field sends the answer this way: parts means a body sent piece by piece, and a
        // length without parts means a head alone.
        if (settled.parts || settled.length >= 0) {
            // A head alone is sent at once; a body takes the connection until its end.
            auto sent = std::make_shared<bool>(false);
            // The callback may run inside start() or much later. If it has already run, *sent is
            // true and the order goes on to the next answer. Otherwise false is returned, the
            // order marks itself busy, and the callback's resume() frees it once the body is out.
            StreamedBody::start(socket, std::move(settled), close, [sent, finish, status, socket] {
                *sent = true;
                AnswerOrder::of(socket).resume();
                finish(status, true);
            });
            return *sent;
        }
        write(*responder, std::move(settled));
        finish(status, false);
        return true;
    };
    if (response.later) {
        // Off the event loop; its place in the order waits meanwhile.
        auto* watcher = new QFutureWatcher<HttpResponse>(socket);
        // The socket is both the watcher's parent and the context of the connection, so if the
        // client goes first, the watcher and this callback go with it.
        connect(watcher, &QFutureWatcherBase::finished, socket,
                [watcher, answer, place, alive = QPointer<QTcpSocket>(socket)] {
                    HttpResponse settled = ApiDispatcher::settle(watcher->future());
                    watcher->deleteLater();
                    if (alive)
                        AnswerOrder::of(alive).deliver(
                            place,
                            [answer, settled = std::make_shared<HttpResponse>(std::move(settled))] {
                                return answer(std::move(*settled));
                            });
                });
        // Set only after connecting, so that a future which has already finished still triggers
        // the callback.
        watcher->setFuture(*response.later);
        return true;
    }
    if (response.pending) {
        // Whoever settles the answer may do so after the socket is destroyed, so the callback
        // holds a QPointer and drops the answer when it is null.
        response.pending->onSettled(
            [alive = QPointer<QTcpSocket>(socket), answer, place](HttpResponse settled) {
                if (!alive)
                    return; // the client has gone
                AnswerOrder::of(alive).deliver(
                    place, [answer, settled = std::make_shared<HttpResponse>(std::move(settled))] {
                        return answer(std::move(*settled));
                    });
            });
        return true;
    }
    // An answer that is ready still goes through the order, as an earlier request may be waiting.
    // The shared pointer lets the lambda, whose captures are const, move the response out without
    // copying its body; the writer must therefore run only once.
    order.deliver(place, [answer, settled = std::make_shared<HttpResponse>(std::move(response))] {
        return answer(std::move(*settled));
    });
    return true;
}

void HttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    write(responder, HttpResponse::error(404, QStringLiteral("Адрес не найден.")));
    // Only a refused upgrade comes here; the bytes after it were never framed as HTTP.
    socket->disconnectFromHost();
}

void HttpServer::write(QHttpServerResponder& responder, HttpResponse response) {
    const auto status = QHttpServerResponder::StatusCode(response.status);
    // Without extra headers Qt writes the whole answer, Content-Length included. Otherwise the
    // head is written by hand, in the order status line, headers, body, and the length has to be
    // added here.
    if (response.headers.isEmpty()) {
        responder.write(response.body, {{"Content-Type", response.contentType}}, status);
        return;
    }
    responder.writeStatusLine(status);
    responder.writeHeader("Content-Type", response.contentType);
    for (const auto& [name, value] : response.headers)
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    responder.writeBody(response.body);
}

void HttpServer::admitWebSockets() {
    // Takes all the connections waiting, since several may have queued up by the time the signal
    // is handled.
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (!socket)
            continue;
        QTcpSocket* wire = nullptr;
        // Walks the entries sharing this peer port, which the multi-hash keeps next to each other,
        // and checks the address and local port as well. If two clients both use port 50000, the
        // address tells them apart. With no match, wire stays null and the WebSocket is admitted
        // all the same.
        for (auto it = _upgrading.find(socket->peerPort());
             it != _upgrading.end() && it.key() == socket->peerPort(); ++it) {
            if (*it && (*it)->peerAddress() == socket->peerAddress() &&
                (*it)->localPort() == socket->localPort()) {
                wire = *it;
                // Erasing invalidates the iterator, so the socket is copied out first and the loop
                // is left at once.
                _upgrading.erase(it);
                break;
            }
        }
        // release() gives up the unique_ptr's ownership, so the WebSocket is no longer deleted
        // here and the gateway receives the bare pointer.
        _realtime.admit(socket.release(), wire);
    }
    // Upgrades that never completed.
    _upgrading.removeIf([](const auto& entry) { return entry.value().isNull(); });
}
