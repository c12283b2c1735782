#include "http/request_size_guard.h"

#include "http/request_log.h"

#include <QTcpSocket>
#include <QUrl>

namespace {

RequestSizeGuard* guardOf(QTcpSocket* socket) {
    return socket ? socket->findChild<RequestSizeGuard*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

} // namespace

RequestSizeGuard::RequestSizeGuard(QTcpSocket* socket, qint64 limit, int idleMs)
    : QObject(socket), _socket(socket), _limit(limit) {
    connect(socket, &QTcpSocket::readyRead, this, &RequestSizeGuard::onReadyRead);
    _idle.setSingleShot(true);
    _idle.setInterval(idleMs);
    connect(&_idle, &QTimer::timeout, socket, &QTcpSocket::abort);
    connect(socket, &QTcpSocket::bytesWritten, &_idle, qOverload<>(&QTimer::start));
    _idle.start();
}

void RequestSizeGuard::requestStarted(QTcpSocket* socket) {
    if (auto* guard = guardOf(socket))
        guard->_idle.stop();
}

void RequestSizeGuard::requestDone(QTcpSocket* socket) {
    if (auto* guard = guardOf(socket)) {
        guard->_received = 0;
        guard->_idle.start();
    }
}

void RequestSizeGuard::release(QTcpSocket* socket) {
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
    // Connected before the HTTP parser, so this sees just the bytes that arrived.
    if (_received == 0)
        _timer.start();
    _received += _socket->bytesAvailable();
    if (_received > _limit)
        trip();
}

void RequestSizeGuard::trip() {
    _tripped = true;
    // The parser sees no more of this request; what is buffered and what follows is dropped.
    QObject::disconnect(_socket, &QTcpSocket::readyRead, nullptr, nullptr);
    connect(_socket, &QTcpSocket::readyRead, this, &RequestSizeGuard::onReadyRead);
    // Back to the start of the request, for the log line; then drop all of it.
    if (_socket->isTransactionStarted())
        _socket->rollbackTransaction();
    const QList<QByteArray> requestLine = _socket->readLine(8192).trimmed().split(' ');
    _socket->readAll();
    const QByteArray target = requestLine.value(1);
    RequestLog::write(QString::fromLatin1(requestLine.value(0)),
                      QUrl(QString::fromLatin1(target)).path(), 413, _timer.nsecsElapsed());
    const QByteArray body =
        QStringLiteral("{\"error\":\"Слишком большой запрос: не более 1 МиБ.\"}").toUtf8();
    _socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\n"
                   "Connection: close\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

void GuardedTcpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    new RequestSizeGuard(socket, _limit, _idleMs);
    addPendingConnection(socket);
}
