#include "http/streamed_body.h"

#include <QTcpSocket>
#include <cstdio>
#include <exception>

namespace {

StreamedBody* senderOf(QTcpSocket* socket) {
    for (QObject* child : socket->children()) {
        if (auto* sender = qobject_cast<StreamedBody*>(child); sender && !sender->finished())
            return sender;
    }
    return nullptr;
}

QByteArray reasonPhrase(int status) {
    return status == 200 ? QByteArrayLiteral("OK") : QByteArrayLiteral("Status");
}

} // namespace

StreamedBody::StreamedBody(QTcpSocket* socket, Parts parts, bool closeAfter, Done done)
    : QObject(socket), _socket(socket), _parts(std::move(parts)), _closeAfter(closeAfter),
      _done(std::move(done)) {
    connect(socket, &QTcpSocket::bytesWritten, this, &StreamedBody::pump);
}

void StreamedBody::start(QTcpSocket* socket, int status, const QByteArray& contentType,
                         const QByteArray& firstPart, Parts parts, bool closeAfter, Done done) {
    auto* sender = new StreamedBody(socket, std::move(parts), closeAfter, std::move(done));
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                  "\r\nContent-Type: " + contentType + "\r\nTransfer-Encoding: chunked\r\n\r\n");
    sender->writeChunk(firstPart);
}

bool StreamedBody::busy(QTcpSocket* socket) {
    return senderOf(socket) != nullptr;
}

void StreamedBody::closeAfter(QTcpSocket* socket) {
    if (auto* sender = senderOf(socket))
        sender->_closeAfter = true;
}

void StreamedBody::writeChunk(const QByteArray& data) {
    if (data.isEmpty())
        return; // an empty chunk would end the body
    _socket->write(QByteArray::number(data.size(), 16) + "\r\n");
    _socket->write(data);
    _socket->write("\r\n", 2);
}

void StreamedBody::pump() {
    // One part per turn of the event loop, and only when the socket has nearly caught up.
    if (_socket->bytesToWrite() > kLowWater)
        return;
    QByteArray part;
    bool more = false;
    try {
        more = _parts(part);
    } catch (const std::exception& e) {
        // The head went out long ago: all that is left is to cut the answer short.
        std::fprintf(stderr, "internal error: %s\n", e.what());
        _socket->abort();
        return;
    }
    writeChunk(part);
    if (!more)
        finish();
}

void StreamedBody::finish() {
    _socket->write("0\r\n\r\n", 5);
    disconnect(_socket, nullptr, this, nullptr);
    _finished = true; // the socket is free for the next request
    if (_done)
        _done();
    if (_closeAfter)
        _socket->disconnectFromHost();
    deleteLater();
}
