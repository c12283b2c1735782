#pragma once

#include "http/request_framing.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

// Qt's HTTP parser buffers a whole request before we see it. This guard sees each byte
// first: it counts the bytes of the request in progress and cuts a connection off with 413
// well before an endless body could exhaust memory, and it refuses a request with
// ambiguous framing (and closes) before the parser reads a hidden request behind it. It
// also drops a connection on which nothing moved, in either direction, for the idle time:
// idle and stalled clients must not hold descriptors.
class RequestSizeGuard : public QObject {
    Q_OBJECT
public:
    RequestSizeGuard(QTcpSocket* socket, qint64 limit, int idleMs);

    // A request is being worked on: the connection is not idle meanwhile.
    static void requestStarted(QTcpSocket* socket);
    // A request was handled: the next one starts from zero.
    static void requestDone(QTcpSocket* socket);
    // The connection became a WebSocket: frames are limited by the WebSocket itself.
    static void release(QTcpSocket* socket);

private:
    void onReadyRead();
    void trip();
    void refuseFraming(RequestFraming::Fault fault);
    // Takes the connection from the parser, answers with this refusal and drops what came.
    void refuse(int status, const QByteArray& reason, const QString& message);

    static constexpr qint64 kDrainLimit = 64 * 1024 * 1024;

    QTcpSocket* _socket;
    qint64 _limit;
    qint64 _received = 0;
    qint64 _drained = 0;
    QElapsedTimer _timer;
    QTimer _idle;
    RequestFraming _framing;
    bool _tripped = false;
};

// A TCP server whose every connection carries a RequestSizeGuard.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    GuardedTcpServer(qint64 limit, int idleMs, QObject* parent = nullptr)
        : QTcpServer(parent), _limit(limit), _idleMs(idleMs) {}

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    qint64 _limit;
    int _idleMs;
};
