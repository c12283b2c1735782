/*
 * Writes an HTTP/1.1 answer to a socket and lets the socket's own progress pull the rest of the
 * body. start queues the head and the first part; after that bytesWritten drives pump, which asks
 * the parts callback for more until it returns false and finish ends the answer. The sender is a
 * child of its socket, which is how the static calls find it again without a registry.
 */
#include "http/streamed_body.h"

#include "http/request_log.h"

#include <QTcpSocket>
#include <exception>

namespace {

StreamedBody* senderOf(QTcpSocket* socket) {
    for (QObject* child : socket->children()) {
        // finish only schedules the deletion, so a finished sender can still be a child here while
        // the next answer is already under way; it has to be passed over.
        if (auto* sender = qobject_cast<StreamedBody*>(child); sender && !sender->finished())
            return sender;
    }
    return nullptr;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return QByteArrayLiteral("OK");
    case 206:
        return QByteArrayLiteral("Partial Content");
    default:
        return QByteArrayLiteral("Status");
    }
}

} // namespace

StreamedBody::StreamedBody(QTcpSocket* socket, Parts parts, bool chunked, bool closeAfter,
                           Done done)
    : QObject(socket), _socket(socket), _parts(std::move(parts)), _chunked(chunked),
      _closeAfter(closeAfter), _done(std::move(done)) {
    connect(socket, &QTcpSocket::bytesWritten, this, &StreamedBody::pump);
}

void StreamedBody::start(QTcpSocket* socket, HttpResponse response, bool closeAfter, Done done) {
    // A negative length means the size is not known in advance, so the body's end is marked by
    // chunks instead of Content-Length.
    const bool chunked = response.length < 0;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      reasonPhrase(response.status) + "\r\nContent-Type: " + response.contentType +
                      "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += chunked ? QByteArray("Transfer-Encoding: chunked\r\n")
                    : "Content-Length: " + QByteArray::number(response.length) + "\r\n";
    socket->write(head + "\r\n");
    auto* sender =
        new StreamedBody(socket, std::move(response.parts), chunked, closeAfter, std::move(done));
    sender->writeChunk(response.body);
    if (!sender->_parts)
        sender->finish(); // the head of a HEAD answer is all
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
    if (!_chunked) {
        _socket->write(data);
        return;
    }
    // The chunk size is in hexadecimal and leaves out both line ends: 300 bytes go out as "12c", a
    // line end, the data and a line end.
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
        RequestLog::note(QByteArray("internal error: ") + e.what());
        // Without the closing zero chunk or the promised length the client can tell the answer is
        // incomplete. _done is not called on this path.
        _socket->abort();
        return;
    }
    writeChunk(part);
    if (!more)
        finish();
}

void StreamedBody::finish() {
    if (_chunked)
        _socket->write("0\r\n\r\n", 5);
    // Must come before _done: that callback may start another answer on this socket, whose
    // bytesWritten must no longer reach this pump.
    disconnect(_socket, nullptr, this, nullptr);
    _finished = true; // the socket is free for the next request
    if (_done)
        _done();
    // Bytes still queued are written before the connection closes, unlike with abort.
    if (_closeAfter)
        _socket->disconnectFromHost();
    // finish may be running inside pump, called by the socket's signal, so the object cannot be
    // deleted on the spot.
    deleteLater();
}
