/*
 * Follows the frame boundaries in a client's byte stream and ends the connection at the first
 * frame without a mask. onReadyRead works out which bytes the WebSocket has consumed and hands
 * them to checkMasks, which gathers a head, then skips that frame's payload. _head and
 * _payloadLeft carry over between calls, since a read may end anywhere inside a frame.
 */
#include "rooms/masked_frames.h"

#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QtEndian>

namespace {

// The length of a frame head once its first two bytes are known.
qsizetype headLength(const QByteArray& head) {
    // The low seven bits are the length itself up to 125; 126 and 127 announce 2 or 8 further
    // length bytes. A masked frame with 126 has a head of 2 + 2 + 4 = 8 bytes.
    const int shortLength = quint8(head[1]) & 0x7f;
    const qsizetype extended = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
    return 2 + extended + ((quint8(head[1]) & 0x80) ? 4 : 0);
}

// Needs the extended length bytes in head already, so it is called once headLength is reached.
quint64 payloadLength(const QByteArray& head) {
    const int shortLength = quint8(head[1]) & 0x7f;
    if (shortLength == 126)
        return qFromBigEndian<quint16>(head.constData() + 2);
    if (shortLength == 127)
        return qFromBigEndian<quint64>(head.constData() + 2);
    return quint64(shortLength);
}

} // namespace

MaskedFrames::MaskedFrames(QWebSocket* socket, QTcpSocket* wire)
    : QObject(socket), _socket(socket), _wire(wire) {
    if (!wire->isTransactionStarted())
        wire->startTransaction();
    connect(wire, &QTcpSocket::readyRead, this, &MaskedFrames::onReadyRead);
}

void MaskedFrames::watch(QWebSocket* socket, QTcpSocket* wire) {
    if (socket && wire)
        new MaskedFrames(socket, wire);
}

void MaskedFrames::onReadyRead() {
    if (!_wire->isTransactionStarted()) {
        // Closed meanwhile (a close drops the transaction with the buffer).
        if (_wire->isOpen())
            _wire->startTransaction();
        return;
    }
    // What the reader took since the last time is kept by the transaction.
    const qint64 left = _wire->bytesAvailable();
    _wire->rollbackTransaction();
    const QByteArray buffered = _wire->peek(_wire->bytesAvailable());
    // Rolling back brings the consumed bytes into view again. With 100 buffered and 30 left
    // unread, the reader took 70: those are skipped for good, and the new transaction starts at
    // the 30.
    const qsizetype taken = buffered.size() - qsizetype(left);
    _wire->skip(taken);
    _wire->startTransaction();
    checkMasks(QByteArrayView(buffered).first(taken));
}

void MaskedFrames::checkMasks(QByteArrayView taken) {
    qsizetype at = 0;
    while (at < taken.size()) {
        if (_payloadLeft > 0) {
            const quint64 skip = qMin<quint64>(_payloadLeft, quint64(taken.size() - at));
            _payloadLeft -= skip;
            at += qsizetype(skip);
            continue;
        }
        _head.append(taken[at++]);
        // The mask bit is in the second byte, so the frame is refused without waiting for the rest
        // of its head.
        if (_head.size() == 2 && !(quint8(_head[1]) & 0x80)) {
            refuse();
            return;
        }
        // An empty payload leaves _payloadLeft at 0, and the next byte starts a new head.
        if (_head.size() >= 2 && _head.size() == headLength(_head)) {
            _payloadLeft = payloadLength(_head);
            _head.clear();
        }
    }
}

void MaskedFrames::refuse() {
    // First of all, or a later readyRead would open a new transaction on the connection being
    // closed.
    disconnect(_wire, nullptr, this, nullptr);
    _wire->commitTransaction();
    // Nothing more of what is buffered reaches the room.
    _wire->read(_wire->bytesAvailable());
    _socket->close(QWebSocketProtocol::CloseCodeProtocolError,
                   QStringLiteral("Кадр клиента без маски"));
    // A peer that does not complete the close is cut off after a second. With the connection as
    // context, the timer does nothing if that is already gone.
    QTimer::singleShot(1000, _wire, [wire = _wire] { wire->abort(); });
}
