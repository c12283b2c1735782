#pragma once

#include <QObject>
#include <functional>
#include <map>

class QTcpSocket;

// Pipelined requests are answered in the order they came, although some answers are
// worked out later than others (a sign-in waits on its hash): each request takes a place,
// and an answer settled early waits until every answer before it has been written.
class AnswerOrder : public QObject {
    Q_OBJECT
public:
    // Writes an answer; returns false when it keeps the connection busy to the end (a
    // streamed body): nothing may be written after it.
    using Writer = std::function<bool()>;

    // More answers than this waiting behind a slow one: the client is not an honest one.
    static constexpr int kMaxWaiting = 64;

    static AnswerOrder& of(QTcpSocket* socket);

    // The place of the request just read.
    quint64 take();
    // Writes the answer at that place now or once those before it are out.
    void deliver(quint64 place, Writer writer);
    // The streamed body has been sent: answers may follow again.
    void resume() { _busy = false; }

private:
    explicit AnswerOrder(QTcpSocket* socket);
    void flush();

    QTcpSocket* _socket;
    quint64 _next = 0;
    quint64 _head = 0;
    bool _busy = false;
    std::map<quint64, Writer> _ready;
};
