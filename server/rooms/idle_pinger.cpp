#include "rooms/idle_pinger.h"

#include <QWebSocket>

IdlePinger::IdlePinger(int intervalMs, QObject* parent) : QObject(parent), _intervalMs(intervalMs) {
    _clock.start();
    connect(&_timer, &QTimer::timeout, this, &IdlePinger::sweep);
    // A quarter of the interval: a connection waits at most that long past it.
    _timer.start(qMax(10, intervalMs / 4));
}

void IdlePinger::watch(QWebSocket* socket) {
    _lastHeard.insert(socket, _clock.elapsed());
    const auto heard = [this, socket] { _lastHeard[socket] = _clock.elapsed(); };
    connect(socket, &QWebSocket::textMessageReceived, this, heard);
    connect(socket, &QWebSocket::binaryMessageReceived, this, heard);
    connect(socket, &QWebSocket::pong, this, heard);
    connect(socket, &QObject::destroyed, this, [this, socket] { _lastHeard.remove(socket); });
}

void IdlePinger::sweep() {
    const qint64 now = _clock.elapsed();
    for (auto it = _lastHeard.begin(); it != _lastHeard.end(); ++it) {
        if (now - it.value() < _intervalMs)
            continue;
        it.value() = now; // the next one after another interval, answered or not
        if (it.key()->state() == QAbstractSocket::ConnectedState)
            it.key()->ping();
    }
}
