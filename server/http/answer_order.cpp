/*
 * Keeps one queue of finished answers per socket and writes them by place number. take() hands out
 * _next, deliver() parks a writer under its place, and flush() runs writers for as long as the one
 * at _head is there: if place 1 is delivered first it waits, and delivering 0 writes both.
 */
#include "http/answer_order.h"

#include "http/streamed_body.h"

#include <QTcpSocket>

AnswerOrder::AnswerOrder(QTcpSocket* socket) : QObject(socket), _socket(socket) {}

AnswerOrder& AnswerOrder::of(QTcpSocket* socket) {
    // The order lives as a direct child of its socket, so later calls find the same one and it is
    // destroyed with the socket.
    if (auto* order = socket->findChild<AnswerOrder*>(QString(), Qt::FindDirectChildrenOnly))
        return *order;
    return *new AnswerOrder(socket);
}

quint64 AnswerOrder::take() {
    // With 64 places taken and none written, the next call aborts the connection; it still returns
    // a number.
    if (_next - _head >= quint64(kMaxWaiting))
        _socket->abort();
    return _next++;
}

void AnswerOrder::deliver(quint64 place, Writer writer) {
    if (_busy) {
        // Asked for before the streamed answer began: the client must ask again.
        StreamedBody::closeAfter(_socket);
        return;
    }
    _ready.emplace(place, std::move(writer));
    flush();
}

void AnswerOrder::flush() {
    for (auto it = _ready.find(_head); it != _ready.end(); it = _ready.find(_head)) {
        // The entry is removed and _head moved on before the writer runs, so each place is written
        // at most once.
        Writer writer = std::move(it->second);
        _ready.erase(it);
        ++_head;
        if (!writer()) {
            // The rest would land inside a body still being sent.
            _busy = true;
            if (!_ready.empty())
                StreamedBody::closeAfter(_socket);
            _ready.clear();
            return;
        }
    }
}
