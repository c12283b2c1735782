#pragma once

#include <QObject>
#include <QTimer>

class RealtimeGateway;
class SessionRepository;

// With a database shared by several instances, a session can end on another one: every
// interval, the sessions of the open realtime connections are looked up together, and
// the connections of those that are gone are closed as signed out.
class SessionWatch : public QObject {
    Q_OBJECT
public:
    SessionWatch(RealtimeGateway& gateway, const SessionRepository& sessions, int intervalMs,
                 QObject* parent = nullptr);

private:
    static constexpr int kBatch = 1000;

    void check();

    RealtimeGateway& _gateway;
    const SessionRepository& _sessions;
    QTimer _timer;
    bool _failureLogged = false;
};
