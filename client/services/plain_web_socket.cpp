/*
 * Speaks the client side of the WebSocket protocol directly on a TCP socket. open() prepares the
 * upgrade request and connects; the request goes out once TCP is up, and arriving bytes gather in
 * _in, read first as the handshake answer and then as frames. _upgraded marks the switch between
 * the two, while _closeSent holds back text and pongs once a close frame is out. Neither flag is
 * ever set back, so an object serves one connection. Protocol errors go through _fail, which
 * records the reason, emits failed and drops the connection.
 */
#include "services/plain_web_socket.h"

#include <QCryptographicHash>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QtEndian>

namespace {

// The opening handshake's answer may not run on without end.
constexpr qsizetype kMaxHandshakeBytes = 16 * 1024;
// Fixed by the WebSocket standard and appended to the key before hashing, so that both ends
// compute the same answer.
const QByteArray kAcceptSuffix = QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

// The value of `name` among the answer's header lines, or null.
QByteArray headerValue(const QList<QByteArray>& lines, const QByteArray& name) {
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        // The first match wins, whatever its case. Trimming the value also removes the '\r' left
        // over from splitting at '\n'.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

PlainWebSocket::PlainWebSocket(QObject* parent) : WebSocketChannel(parent) {
    connect(&_tcp, &QTcpSocket::connected, this, &PlainWebSocket::_sendHandshake);
    connect(&_tcp, &QTcpSocket::readyRead, this, &PlainWebSocket::_read);
    connect(&_tcp, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // The service ending the connection after a close is how a close ends.
        if (_closeSent && _tcp.error() == QAbstractSocket::RemoteHostClosedError)
            return;
        // Keeps the first reason, so a later socket error does not replace the one _fail recorded.
        if (_error.isEmpty())
            _error = _tcp.errorString();
        const QPointer<PlainWebSocket> self(this);
        Q_EMIT failed();
        // A connection that never came up ends here; one that did ends with `disconnected`.
        if (self && !_upgraded && _tcp.state() == QAbstractSocket::UnconnectedState)
            _setState(QAbstractSocket::UnconnectedState);
    });
    connect(&_tcp, &QTcpSocket::disconnected, this, [this] {
        const bool wasOpen = _upgraded;
        _setState(QAbstractSocket::UnconnectedState);
        if (wasOpen)
            Q_EMIT disconnected();
    });
}

QAbstractSocket::SocketState PlainWebSocket::state() const {
    return _state;
}

void PlainWebSocket::_setState(QAbstractSocket::SocketState state) {
    // Several paths report the same end, such as abort() and the socket's own disconnected signal;
    // listeners hear of it once.
    if (state == _state)
        return;
    _state = state;
    Q_EMIT stateChanged(state);
}

void PlainWebSocket::open(const QNetworkRequest& request) {
    const QUrl url = request.url();
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("ws") || url.host().isEmpty()) {
        _fail(QStringLiteral("Unsupported WebSocket scheme: %1").arg(url.scheme()));
        return;
    }
    const QByteArray key = randomBytes(16).toBase64();
    // Hashes the base64 text of the key, not its 16 raw bytes. _readHandshake compares the answer
    // with this value.
    _accept = QCryptographicHash::hash(key + kAcceptSuffix, QCryptographicHash::Sha1).toBase64();
    const int port = url.port(80);
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // QUrl gives an IPv6 address without brackets. They are put back to keep its colons apart from
    // the port's: "::1" becomes "[::1]:80".
    if (host.contains(':'))
        host = '[' + host + ']';
    _handshake = "GET " + target + " HTTP/1.1\r\nHost: " + host + ':' + QByteArray::number(port) +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                 "\r\nSec-WebSocket-Version: 13\r\n";
    for (const QByteArray& name : request.rawHeaderList())
        _handshake += name + ": " + request.rawHeader(name) + "\r\n";
    // The blank line ends the request head; without it the service would keep waiting for more
    // headers.
    _handshake += "\r\n";
    _setState(QAbstractSocket::ConnectingState);
    _tcp.connectToHost(url.host(), quint16(port));
}

void PlainWebSocket::_sendHandshake() {
    // Turns off Nagle's algorithm, so small frames are not held back to be sent together.
    _tcp.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    _tcp.write(_handshake);
}

void PlainWebSocket::_read() {
    _in += _tcp.readAll();
    if (!_upgraded) {
        if (!_readHandshake())
            return;
        _upgraded = true;
        _setState(QAbstractSocket::ConnectedState);
        const QPointer<PlainWebSocket> self(this);
        Q_EMIT connected();
        if (!self)
            return;
    }
    // Frames may arrive in the same read as the handshake answer, so this runs at once instead of
    // waiting for the next readyRead.
    _readFrames();
}

bool PlainWebSocket::_readHandshake() {
    const qsizetype end = _in.indexOf("\r\n\r\n");
    if (end < 0) {
        if (_in.size() > kMaxHandshakeBytes)
            _fail(QStringLiteral("The WebSocket handshake answer is too long"));
        return false;
    }
    const QList<QByteArray> lines = _in.left(end).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    if (status.size() < 2 || !status[0].startsWith("HTTP/1.") || status[1] != "101") {
        _fail(QStringLiteral("The service refused the WebSocket upgrade: %1")
                  .arg(QString::fromLatin1(lines.value(0).trimmed())));
        return false;
    }
    if (headerValue(lines, "Upgrade").compare("websocket", Qt::CaseInsensitive) != 0 ||
        headerValue(lines, "Sec-WebSocket-Accept") != _accept) {
        _fail(QStringLiteral("The WebSocket handshake answer does not match the request"));
        return false;
    }
    // Drops the head and its four-byte terminator; whatever remains already belongs to the first
    // frame.
    _in.remove(0, end + 4);
    return true;
}

bool PlainWebSocket::_readFrames() {
    // Two bytes are the shortest header. While a frame is incomplete the function returns true and
    // leaves _in untouched, so the next read parses the same header again.
    while (_in.size() >= 2) {
        const quint8 first = quint8(_in[0]);
        const quint8 second = quint8(_in[1]);
        const bool fin = first & 0x80;
        const auto opcode = Opcode(first & 0x0f);
        if ((first & 0x70) || (second & 0x80)) {
            // No extension was agreed, and a service never masks what it sends.
            _fail(QStringLiteral("The service sent a malformed WebSocket frame"));
            return false;
        }
        // Up to 125 this is the length itself; 126 and 127 announce a 2-byte or 8-byte length. The
        // bytes 81 7E 01 00 start a text frame of 256 bytes with a 4-byte header.
        qint64 length = second & 0x7f;
        qsizetype header = 2;
        if (length == 126) {
            if (_in.size() < 4)
                return true;
            length = qFromBigEndian<quint16>(_in.constData() + 2);
            header = 4;
        } else if (length == 127) {
            if (_in.size() < 10)
                return true;
            // Clearing the top bit keeps the signed value from going negative, which the size test
            // below relies on.
            length = qint64(qFromBigEndian<quint64>(_in.constData() + 2) & 0x7fffffffffffffffULL);
            header = 10;
        }
        // Tested on the announced length, before the payload is waited for. The first comparison
        // also keeps the sum in the second from overflowing.
        if (length > kMaxMessageBytes || _message.size() + length > kMaxMessageBytes) {
            _fail(QStringLiteral("The service sent a WebSocket message that is too large"));
            return false;
        }
        if (_in.size() - header < length)
            return true;
        const QByteArray payload = _in.mid(header, length);
        // Removed before _take, because a listener called there may delete this socket and no
        // member may be touched afterwards.
        _in.remove(0, header + length);
        if (!_take(opcode, fin, payload))
            return false;
    }
    return true;
}

bool PlainWebSocket::_take(Opcode opcode, bool fin, const QByteArray& payload) {
    switch (opcode) {
    case Opcode::Text:
    case Opcode::Binary:
        // _messageType holds Continuation while no message is open, so any other value means the
        // previous one still lacks its final fragment.
        if (_messageType != Opcode::Continuation) {
            _fail(QStringLiteral("The service began a WebSocket message inside another"));
            return false;
        }
        _messageType = opcode;
        _message = payload;
        break;
    case Opcode::Continuation:
        if (_messageType == Opcode::Continuation) {
            _fail(QStringLiteral("The service continued a WebSocket message never begun"));
            return false;
        }
        _message += payload;
        break;
    case Opcode::Ping:
        if (!_closeSent)
            _send(Opcode::Pong, payload);
        // Control frames may come between two fragments and carry the fin bit themselves. Falling
        // through to the code below would end the unfinished message early.
        return true;
    case Opcode::Pong:
        return true;
    case Opcode::Close:
        // Answered with the same code; the service ends the connection then.
        if (!_closeSent) {
            // The first two bytes are the code; any reason text is left out, and an empty payload
            // is answered with an empty one.
            _send(Opcode::Close, payload.left(2));
            _closeSent = true;
            _setState(QAbstractSocket::ClosingState);
        }
        // Unlike abort(), this lets bytes still waiting be written first, so the close answer goes
        // out.
        _tcp.disconnectFromHost();
        return false;
    default:
        _fail(QStringLiteral("The service sent an unknown WebSocket frame"));
        return false;
    }
    if (fin) {
        // Reset before the signal goes out, ready for the next message. "Hel" without fin followed
        // by a final continuation "lo" arrives here as "Hello". A binary message is gathered the
        // same way, then dropped.
        const Opcode type = std::exchange(_messageType, Opcode::Continuation);
        const QByteArray message = std::exchange(_message, {});
        if (type == Opcode::Text) {
            // A listener may end this socket.
            const QPointer<PlainWebSocket> self(this);
            Q_EMIT textMessageReceived(QString::fromUtf8(message));
            // False also when the listener called close() or abort(), which stops _readFrames from
            // delivering more in this pass.
            return !self.isNull() && _state == QAbstractSocket::ConnectedState;
        }
    }
    return true;
}

void PlainWebSocket::_send(Opcode opcode, const QByteArray& payload) {
    QByteArray frame;
    // 14 is the largest overhead: 2 fixed bytes, 8 of length and 4 of mask.
    frame.reserve(payload.size() + 14);
    // The fin bit is set on every frame, as messages are never sent in fragments.
    frame += char(0x80 | quint8(opcode));
    const qsizetype length = payload.size();
    // The shortest form that fits is used. A payload of 300 bytes is written as 126 with the mask
    // bit, then 01 2C.
    if (length < 126) {
        frame += char(0x80 | length);
    } else if (length <= 0xffff) {
        frame += char(0x80 | 126);
        frame += char(length >> 8);
        frame += char(length & 0xff);
    } else {
        frame += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((quint64(length) >> shift) & 0xff);
    }
    // A client masks every frame it sends.
    const QByteArray mask = randomBytes(4);
    frame += mask;
    const qsizetype at = frame.size();
    frame += payload;
    // The mask index counts from the start of the payload, not of the frame; the service undoes
    // the same XOR with the four bytes sent ahead of it.
    for (qsizetype i = 0; i < length; ++i)
        frame[at + i] = char(frame[at + i] ^ mask[i % 4]);
    _tcp.write(frame);
}

void PlainWebSocket::sendTextMessage(const QString& text) {
    // Text given before the upgrade or after a close is dropped without an error, not queued.
    if (_state == QAbstractSocket::ConnectedState && !_closeSent)
        _send(Opcode::Text, text.toUtf8());
}

void PlainWebSocket::close() {
    if (_state != QAbstractSocket::ConnectedState || _closeSent) {
        // Before the upgrade no close frame can be sent, so the attempt is cut off. After it, a
        // repeated close does nothing.
        if (!_upgraded)
            abort();
        return;
    }
    QByteArray normal(2, Qt::Uninitialized);
    // 1000 is the standard's code for a normal closure, sent in network order as 03 E8.
    qToBigEndian<quint16>(1000, normal.data());
    _send(Opcode::Close, normal);
    _closeSent = true;
    // The TCP connection stays up until the service answers or ends it; Unconnected follows then.
    _setState(QAbstractSocket::ClosingState);
}

void PlainWebSocket::abort() {
    _tcp.abort();
    _setState(QAbstractSocket::UnconnectedState);
}

void PlainWebSocket::_fail(const QString& why) {
    // Set before the signal, so a listener of failed() can already read errorString().
    _error = why;
    Q_EMIT failed();
    _tcp.abort();
    _setState(QAbstractSocket::UnconnectedState);
}
