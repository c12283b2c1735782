#pragma once

// A raw chat listener for the server benchmarks: it upgrades, joins once the handshake is
// answered (as a client does) and only counts the text frames the server sends, so the
// measuring process spends as little as it can per event.

#include "support/server_harness.h"

#include <QTcpSocket>
#include <chrono>
#include <vector>

namespace bench {

class FrameListener {
public:
    // Starts the upgrade; upgraded() tells when the server has accepted it.
    void open(quint16 port, const QString& group, const harness::Account& who) {
        _socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        _socket.write("GET /ws/chat/" + group.toUtf8() +
                      " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                      "Authorization: Bearer " +
                      who.token + "\r\n\r\n");
        _join = QByteArray::fromStdString(
            harness::Json{{"type", "join"}, {"uid", who.id.toStdString()}, {"name", "b"}}.dump());
        QObject::connect(&_socket, &QTcpSocket::readyRead, [this] { take(); });
    }
    bool upgraded() const { return _upgraded; }
    int frames() const { return _frames; }
    // When asked for: the steady clock's time (ns) at which each text frame was read.
    void keepArrivals() { _keepArrivals = true; }
    const std::vector<qint64>& arrivals() const { return _arrivals; }

private:
    void take() {
        _buffer += _socket.readAll();
        if (!_answered) {
            const qsizetype end = _buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            _answered = true;
            _upgraded = _buffer.startsWith("HTTP/1.1 101");
            _buffer.remove(0, end + 4);
            _socket.write(QByteArray("\x81") + char(0x80 | _join.size()) + QByteArray(4, '\0') +
                          _join);
        }
        qsizetype at = 0;
        while (_buffer.size() - at >= 2) {
            qint64 length = quint8(_buffer[at + 1]) & 0x7f;
            qsizetype header = 2;
            if (length == 126) {
                if (_buffer.size() - at < 4)
                    break;
                length = (quint8(_buffer[at + 2]) << 8) | quint8(_buffer[at + 3]);
                header = 4;
            } else if (length == 127) {
                if (_buffer.size() - at < 10)
                    break;
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | quint8(_buffer[at + 2 + i]);
                header = 10;
            }
            if (_buffer.size() - at < header + length)
                break;
            const bool text = (quint8(_buffer[at]) & 0x0f) == 1;
            _frames += text;
            if (text && _keepArrivals)
                _arrivals.push_back(std::chrono::steady_clock::now().time_since_epoch() /
                                    std::chrono::nanoseconds(1));
            at += header + length;
        }
        _buffer.remove(0, at);
    }

    QTcpSocket _socket;
    QByteArray _buffer;
    QByteArray _join;
    bool _answered = false;
    bool _upgraded = false;
    int _frames = 0;
    bool _keepArrivals = false;
    std::vector<qint64> _arrivals;
};

} // namespace bench
