#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

class QWebSocket;

// Pings each realtime connection that has sent nothing for an interval. A proxy in front
// (or a NAT on the way) drops a tunnel that stays silent past its time-out; the ping and
// its answer keep it open while a client only listens.
class IdlePinger : public QObject {
    Q_OBJECT
public:
    explicit IdlePinger(int intervalMs, QObject* parent = nullptr);

    void watch(QWebSocket* socket);

private:
    void sweep();

    int _intervalMs;
    QElapsedTimer _clock;
    QTimer _timer;
    QHash<QWebSocket*, qint64> _lastHeard; // on _clock
};
