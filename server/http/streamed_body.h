#pragma once

#include "http/http_response.h"

#include <QByteArray>
#include <QObject>
#include <functional>

class QTcpSocket;

// Sends an answer whose body is written a part at a time: the head and the first part at
// once, then each further part once the socket has sent most of what came before (as a
// chunk, unless the whole length is known). A long body so never holds up the other
// connections for long, and never piles up in memory for a client that reads slowly.
class StreamedBody : public QObject {
    Q_OBJECT
public:
    using Parts = std::function<bool(QByteArray&)>;
    // Called once the last chunk is queued.
    using Done = std::function<void()>;

    static constexpr qint64 kLowWater = 256 * 1024;

    // The sender lives with the socket; it is gone when the socket goes.
    static void start(QTcpSocket* socket, HttpResponse response, bool closeAfter, Done done);
    // Whether an answer is still being sent on this socket.
    static bool busy(QTcpSocket* socket);
    // The connection is closed once the answer has been sent.
    static void closeAfter(QTcpSocket* socket);

    bool finished() const { return _finished; }

private:
    StreamedBody(QTcpSocket* socket, Parts parts, bool chunked, bool closeAfter, Done done);
    void pump();
    void writeChunk(const QByteArray& data);
    void finish();

    QTcpSocket* _socket;
    Parts _parts;
    bool _chunked;
    bool _closeAfter;
    Done _done;
    bool _finished = false;
};
