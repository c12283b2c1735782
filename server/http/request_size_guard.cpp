#include "http/request_size_guard.h"

#include "http/json.h"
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
    // Connected before the HTTP parser, which reads everything each time: what is
    // available now is just the bytes that arrived.
    if (_received == 0)
        _timer.start();
    const QByteArray arrived = _socket->peek(_socket->bytesAvailable());
    _received += arrived.size();
    if (const auto fault = _framing.feed(arrived); fault != RequestFraming::Fault::None)
        refuseFraming(fault);
    else if (_received > _limit)
        trip();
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
    _socket->disconnectFromHost();
}

void RequestSizeGuard::trip() {
    _tripped = true;
    refuse(413, "Payload Too Large", QStringLiteral("Слишком большой запрос: не более 1 МиБ."));
}

void RequestSizeGuard::refuse(int status, const QByteArray& reason, const QString& message) {
    // The parser sees no more of this connection; what is buffered and what follows is
    // dropped.
    QObject::disconnect(_socket, &QTcpSocket::readyRead, nullptr, nullptr);
    connect(_socket, &QTcpSocket::readyRead, this, &RequestSizeGuard::onReadyRead);
    // Back to the start of the request, for the log line; then drop all of it.
    if (_socket->isTransactionStarted())
        _socket->rollbackTransaction();
    const QList<QByteArray> requestLine = _socket->readLine(8192).trimmed().split(' ');
    _socket->readAll();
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
    new RequestSizeGuard(socket, _limit, _idleMs);
    addPendingConnection(socket);
}
