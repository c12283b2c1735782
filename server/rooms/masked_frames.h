#pragma once

#include <QByteArray>
#include <QObject>

class QTcpSocket;
class QWebSocket;

// A client's frames must be masked (RFC 6455, 5.1), and Qt's WebSocket does not check it.
// Qt's reader takes the bytes first, so this keeps a read transaction open on the TCP
// connection and looks at each frame head just after the reader took it; the first
// unmasked one closes the connection with 1002.
class MaskedFrames : public QObject {
    Q_OBJECT
public:
    static void watch(QWebSocket* socket, QTcpSocket* wire);

private:
    MaskedFrames(QWebSocket* socket, QTcpSocket* wire);
    // Runs after the WebSocket's own reader, on the bytes it took.
    void onReadyRead();
    void checkMasks(QByteArrayView taken);
    void refuse();

    QWebSocket* _socket;
    QTcpSocket* _wire;
    QByteArray _head;
    quint64 _payloadLeft = 0;
};
