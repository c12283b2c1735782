/*
 * Watches each accepted socket for size, framing and deadlines, and answers or closes it when a
 * rule is broken. incomingConnection makes the guard a direct child of the socket, and the static
 * methods find it again through that parentage. onReadyRead peeks at new bytes, feeds them to the
 * framing, then refuses, trips or adjusts the deadlines. requestStarted and requestDone belong
 * around each request: they pause the idle timer and reset the byte count. Once release has
 * deleted the guard, both have no effect.
 */
#include "http/request_size_guard.h"

#include "http/json.h"
#include "http/request_log.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>

namespace {

RequestSizeGuard* guardOf(QTcpSocket* socket) {
    return socket ? socket->findChild<RequestSizeGuard*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

} // namespace

RequestSizeGuard::RequestSizeGuard(QTcpSocket* socket, const ConnectionLimits& limits)
    : QObject(socket), _socket(socket), _limit(limits.requestBytes) {
    connect(socket, &QTcpSocket::readyRead, this, &RequestSizeGuard::onReadyRead);
    _idle.setSingleShot(true);
    _idle.setInterval(limits.idleMs);
    // Closing an idle keep-alive connection is routine: not logged.
    connect(&_idle, &QTimer::timeout, socket, &QTcpSocket::abort);
    connect(socket, &QTcpSocket::bytesWritten, &_idle, qOverload<>(&QTimer::start));
    // Started at once, so a client that connects and sends nothing is closed as well.
    _idle.start();
    _head.setSingleShot(true);
    _head.setInterval(limits.headMs);
    connect(&_head, &QTimer::timeout, this, [this] { drop(_socket, "request head too slow"); });
    _body.setSingleShot(true);
    _body.setInterval(limits.bodyMs);
    connect(&_body, &QTimer::timeout, this, [this] { drop(_socket, "request body too slow"); });
}

void RequestSizeGuard::requestStarted(QTcpSocket* socket) {
    if (auto* guard = guardOf(socket)) {
        guard->_idle.stop();
        guard->_answering = true;
    }
}

void RequestSizeGuard::requestDone(QTcpSocket* socket) {
    if (auto* guard = guardOf(socket)) {
        // Zero also makes the next onReadyRead restart _timer, which gives the duration in the log
        // line of a refusal.
        guard->_received = 0;
        guard->_answering = false;
        guard->_idle.start();
    }
}

bool RequestSizeGuard::mayBeDropped(QTcpSocket* socket) {
    const RequestSizeGuard* guard = guardOf(socket);
    // A tripped connection is spared, as its refusal may still be on the way out. After release
    // there is no guard and the answer is no; the stage test covers the time between the upgrade
    // head and that release.
    return guard && !guard->_answering && !guard->_tripped &&
           guard->_framing.stage() != RequestFraming::Stage::Upgraded;
}

void RequestSizeGuard::drop(QTcpSocket* socket, const char* reason) {
    static qint64 drops = 0;
    // Read before the abort, since a closed socket no longer reports its peer.
    const QString peer = socket->peerAddress().toString();
    RequestLog::note(QByteArray("dropped connection from ") + peer.toLatin1() + ": " + reason +
                     " (" + QByteArray::number(++drops) + " dropped so far)");
    socket->abort();
}

void RequestSizeGuard::followDeadlines() {
    // The isActive tests make these deadlines: without them each new piece would restart the
    // timer, and a slow sender would never run out of time.
    const RequestFraming::Stage stage = _framing.stage();
    if (stage != RequestFraming::Stage::Head)
        _head.stop();
    else if (!_head.isActive())
        _head.start();
    if (stage != RequestFraming::Stage::Body)
        _body.stop();
    else if (!_body.isActive())
        _body.start();
}

void RequestSizeGuard::release(QTcpSocket* socket) {
    // The timers and connections go with the guard, so neither its idle time nor its size limit
    // applies afterwards.
    delete guardOf(socket);
}

void RequestSizeGuard::onReadyRead() {
    _idle.start();
    if (_tripped) {
        // Keep reading so the client gets the answer instead of a reset, up to a point.
        _drained += _socket->readAll().size();
        if (_drained > kDrainLimit)
            _socket->abort();
        return;
    }
    // Connected before the HTTP parser, which reads everything each time: what is
    // available now is just the bytes that arrived.
    if (_received == 0)
        _timer.start();
    // peek leaves the bytes in the socket for the parser, whose slot runs after this one.
    const QByteArray arrived = _socket->peek(_socket->bytesAvailable());
    _received += arrived.size();
    // Framing is judged before size, so a piece that breaks both rules gets the framing answer.
    // _received covers everything since the last requestDone.
    if (const auto fault = _framing.feed(arrived); fault != RequestFraming::Fault::None)
        refuseFraming(fault);
    else if (_received > _limit)
        trip();
    else
        followDeadlines();
}

void RequestSizeGuard::refuseFraming(RequestFraming::Fault fault) {
    switch (fault) {
    case RequestFraming::Fault::NoLength:
        refuse(411, "Length Required",
               QStringLiteral("Тело запроса должно идти с заголовком Content-Length."));
        break;
    case RequestFraming::Fault::HeadTooLarge:
        refuse(431, "Request Header Fields Too Large",
               QStringLiteral("Слишком большие заголовки запроса."));
        break;
    default:
        refuse(400, "Bad Request", QStringLiteral("Неоднозначная длина запроса."));
        break;
    }
    // Whatever follows could be a request hidden in this one: nothing more is read.
    _tripped = true;
    _head.stop();
    _body.stop();
    // Unlike abort, this lets the refusal just written go out before the connection closes.
    _socket->disconnectFromHost();
}

void RequestSizeGuard::trip() {
    // The socket stays open here, unlike after a framing fault: onReadyRead discards what still
    // arrives until the client closes, the drain limit is passed or the idle timer fires.
    _tripped = true;
    _head.stop();
    _body.stop();
    refuse(413, "Payload Too Large", QStringLiteral("Слишком большой запрос: не более 1 МиБ."));
}

void RequestSizeGuard::refuse(int status, const QByteArray& reason, const QString& message) {
    // The parser sees no more of this connection; what is buffered and what follows is
    // dropped.
    QObject::disconnect(_socket, &QTcpSocket::readyRead, nullptr, nullptr);
    // The disconnect above removed every readyRead slot, this guard's own included, so it is
    // connected again to do the draining.
    connect(_socket, &QTcpSocket::readyRead, this, &RequestSizeGuard::onReadyRead);
    // Back to the start of the request, for the log line; then drop all of it.
    if (_socket->isTransactionStarted())
        _socket->rollbackTransaction();
    const QList<QByteArray> requestLine = _socket->readLine(8192).trimmed().split(' ');
    _socket->readAll();
    // value() gives an empty array for an absent index, so a request line of one word or none can
    // still be logged. path() below leaves the query out of the log.
    const QByteArray target = requestLine.value(1);
    RequestLog::write(QString::fromLatin1(requestLine.value(0)),
                      QUrl(QString::fromLatin1(target)).path(), status, _timer.nsecsElapsed());
    const QByteArray body = dumpJson(Json{{"error", message.toStdString()}});
    _socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                   "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                   "Content-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

void GuardedTcpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Answers and frames are written whole: a small tail must not wait for the peer's
    // delayed acknowledgement of what went before it.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (_open.size() >= _max && !makeRoom()) {
        RequestSizeGuard::drop(socket, "no room for more connections");
        socket->deleteLater();
        return;
    }
    _open.append(socket);
    // makeRoom may have taken the socket out already; removeOne then finds nothing.
    connect(socket, &QObject::destroyed, this, [this, socket] { _open.removeOne(socket); });
    new RequestSizeGuard(socket, _limits);
    // Announced last, so that the guard's readyRead slot is connected before anyone can take the
    // socket and attach a parser. Slots run in the order of connection, and onReadyRead depends on
    // being first.
    addPendingConnection(socket);
}

bool GuardedTcpServer::makeRoom() {
    for (QTcpSocket* socket : std::as_const(_open)) {
        // The state test passes over sockets that are closing, or closed but not yet destroyed:
        // they are still listed here.
        if (socket->state() == QAbstractSocket::ConnectedState &&
            RequestSizeGuard::mayBeDropped(socket)) {
            RequestSizeGuard::drop(socket, "making room for a new connection");
            _open.removeOne(socket); // its descriptor is closed already
            // Returning at once matters, because the removal has changed the list being iterated.
            return true;
        }
    }
    return false;
}
