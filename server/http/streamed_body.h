#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>

class QTcpSocket;

// Sends an answer whose body is written a part at a time: the head and the first part at
// once, then each further part as a chunk once the socket has sent most of what came
// before. A long body so never holds up the other connections for long, and never piles
// up in memory for a client that reads slowly.
class StreamedBody : public QObject {
    Q_OBJECT
public:
    using Parts = std::function<bool(QByteArray&)>;
    // Called once the last chunk is queued.
    using Done = std::function<void()>;

    static constexpr qint64 kLowWater = 256 * 1024;

    // The sender lives with the socket; it is gone when the socket goes.
    static void start(QTcpSocket* socket, int status, const QByteArray& contentType,
                      const QByteArray& firstPart, Parts parts, bool closeAfter, Done done);
    // Whether an answer is still being sent on this socket.
    static bool busy(QTcpSocket* socket);
    // The connection is closed once the answer has been sent.
    static void closeAfter(QTcpSocket* socket);

    bool finished() const { return _finished; }

private:
    StreamedBody(QTcpSocket* socket, Parts parts, bool closeAfter, Done done);
    void pump();
    void writeChunk(const QByteArray& data);
    void finish();

    QTcpSocket* _socket;
    Parts _parts;
    bool _closeAfter;
    Done _done;
    bool _finished = false;
};
