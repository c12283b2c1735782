#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <vector>

// HTTP/1.1 written and read by hand: requests that must reach the server at one moment
// over many keep-alive connections, or back to back on one, and their answers as they came.

// A request with a JSON body and, when given, a bearer token.
inline QByteArray rawRequest(const QByteArray& method, const QByteArray& path,
                             const QByteArray& token, const QByteArray& jsonBody = {}) {
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.isEmpty())
        request += "Authorization: Bearer " + token + "\r\n";
    return request + "Content-Type: application/json\r\nContent-Length: " +
           QByteArray::number(jsonBody.size()) + "\r\n\r\n" + jsonBody;
}

// The bytes of the first whole answer in `data`, head and body; 0 while it is incomplete.
// Answers with a Content-Length only (not the streamed history).
inline qsizetype wholeAnswerSize(const QByteArray& data) {
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return 0;
    const QByteArray head = data.left(headEnd).toLower();
    qsizetype length = 0;
    if (const qsizetype at = head.indexOf("content-length:"); at >= 0) {
        qsizetype end = head.indexOf('\r', at);
        end = end < 0 ? head.size() : end;
        length = head.mid(at + 15, end - at - 15).trimmed().toLongLong();
    }
    return data.size() >= headEnd + 4 + length ? headEnd + 4 + length : 0;
}

struct RawAnswer {
    int status = 0;
    QByteArray body;
};

// One keep-alive connection; answers() reads what has arrived, without waiting.
class RawConnection {
public:
    bool open(quint16 port) {
        _socket.connectToHost(QHostAddress::LocalHost, port);
        return _socket.waitForConnected(5000);
    }
    void send(const QByteArray& bytes) { _socket.write(bytes); }
    bool closed() const { return _socket.state() == QAbstractSocket::UnconnectedState; }

    // Every whole answer so far, oldest first.
    const std::vector<RawAnswer>& answers() {
        _buffer += _socket.readAll();
        while (const qsizetype size = wholeAnswerSize(_buffer)) {
            const qsizetype bodyStart = _buffer.indexOf("\r\n\r\n") + 4;
            _answers.push_back(
                {_buffer.mid(9, 3).toInt(), _buffer.mid(bodyStart, size - bodyStart)});
            _buffer.remove(0, size);
        }
        return _answers;
    }

private:
    QTcpSocket _socket;
    QByteArray _buffer;
    std::vector<RawAnswer> _answers;
};

// One answer with its head, read by hand: the headers a QNetworkReply would hide or act on.
struct RawReply {
    int status = 0;
    QByteArray head; // lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const {
        const qsizetype at = head.indexOf("\r\n" + name + ":");
        if (at < 0)
            return {};
        const qsizetype start = at + name.size() + 3;
        return head.mid(start, head.indexOf('\r', start) - start).trimmed();
    }
};

// Sends one request on a connection of its own and reads its answer; `headOnly` for an
// answer that has no body whatever its Content-Length says (to HEAD). `from`: the local
// address to send from (another loopback address, as another client would).
inline RawReply rawExchange(quint16 port, const QByteArray& request, bool headOnly = false,
                            const QHostAddress& from = {}) {
    QTcpSocket socket;
    if (!from.isNull())
        socket.bind(from);
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawReply reply;
    if (!socket.waitForConnected(5000))
        return reply;
    socket.write(request);
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        socket.waitForReadyRead(100);
        data += socket.readAll();
        const qsizetype headEnd = data.indexOf("\r\n\r\n");
        if (headEnd < 0)
            continue;
        reply.head = data.left(headEnd).toLower();
        const qint64 length = reply.header("content-length").toLongLong();
        if (headOnly || data.size() - headEnd - 4 >= length) {
            reply.status = data.mid(9, 3).toInt();
            reply.body = data.mid(headEnd + 4);
            break;
        }
    }
    return reply;
}
