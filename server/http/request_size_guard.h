#pragma once

#include "http/connection_limits.h"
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
// also drops a connection on which nothing moved, in either direction, for the idle time,
// and one whose request head or body takes longer than its deadline (a byte at a time
// keeps a connection from being idle, not from its deadline): idle and stalled clients
// must not hold descriptors.
class RequestSizeGuard : public QObject {
    Q_OBJECT
public:
    RequestSizeGuard(QTcpSocket* socket, const ConnectionLimits& limits);

    // A request is being worked on: the connection is not idle meanwhile.
    static void requestStarted(QTcpSocket* socket);
    // A request was handled: the next one starts from zero.
    static void requestDone(QTcpSocket* socket);
    // The connection became a WebSocket: frames are limited by the WebSocket itself.
    static void release(QTcpSocket* socket);
    // Whether the connection may be closed to make room: no request is being answered.
    static bool mayBeDropped(QTcpSocket* socket);
    // Closes the connection and says why in the log, with the count of drops so far.
    static void drop(QTcpSocket* socket, const char* reason);

private:
    void onReadyRead();
    void trip();
    void refuseFraming(RequestFraming::Fault fault);
    void followDeadlines();
    // Takes the connection from the parser, answers with this refusal and drops what came.
    void refuse(int status, const QByteArray& reason, const QString& message);

    static constexpr qint64 kDrainLimit = 64 * 1024 * 1024;

    QTcpSocket* _socket;
    qint64 _limit;
    qint64 _received = 0;
    qint64 _drained = 0;
    QElapsedTimer _timer;
    QTimer _idle;
    QTimer _head;
    QTimer _body;
    RequestFraming _framing;
    bool _answering = false;
    bool _tripped = false;
};

// A TCP server whose every connection carries a RequestSizeGuard, and that keeps the
// number of open connections below the descriptor limit: at the cap, a new connection
// takes the place of the oldest one that is only sending a request; with none such, the
// new one is closed.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    GuardedTcpServer(const ConnectionLimits& limits, QObject* parent = nullptr)
        : QTcpServer(parent), _limits(limits), _max(limits.effectiveMaxConnections()) {}

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    bool makeRoom();

    ConnectionLimits _limits;
    int _max;
    QList<QTcpSocket*> _open; // oldest first
};
