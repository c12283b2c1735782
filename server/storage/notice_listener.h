#pragma once

#include "storage/database_location.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QSocketNotifier;
struct pg_conn;

// A PostgreSQL connection of its own that LISTENs on one channel and hands on each
// notification's payload. When the connection drops (a restart of the server, an
// administrator ending it) it is made again, after a growing wait; every (re)start of
// listening is announced, because what was notified meanwhile is lost.
class NoticeListener : public QObject {
    Q_OBJECT
public:
    NoticeListener(DatabaseLocation location, QString channel, int firstRetryMs = 100,
                   QObject* parent = nullptr);
    ~NoticeListener() override;

    // Connects now, or keeps trying.
    void start();
    bool isListening() const { return _conn != nullptr; }

    // The name other sessions see for this connection (pg_stat_activity).
    static constexpr const char* kApplicationName = "vesk_server_listener";

Q_SIGNALS:
    void notice(const QByteArray& payload);
    // Listening (again): anything notified before now may have been missed.
    void listening();

private:
    bool connectNow();
    void onReadable();
    void drop();
    void retryLater();

    DatabaseLocation _location;
    QString _channel;
    int _firstRetryMs;
    int _retryMs;
    pg_conn* _conn = nullptr;
    QSocketNotifier* _notifier = nullptr;
    QTimer _retry;
};
