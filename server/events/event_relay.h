#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class EventLogRepository;

// The two logs whose events go out live: a chat room's, and a user's own stream.
enum class EventStream { Room = 0, User = 1 };

// An event as stored: its log, the key it is kept under, its number and its text.
struct StoredEvent {
    EventStream stream;
    QString key;
    qint64 seq;
    QByteArray text;
};

// Where relayed events end: this instance's connections for a key.
class EventSink {
public:
    virtual ~EventSink() = default;
    // In the order of the numbers, each once.
    virtual void deliver(const QString& key, qint64 seq, const QByteArray& text) = 0;
};

// Takes committed events to the connections that wait for them. One process relays its
// own events as they commit; several instances over one database learn of each other's
// through the database and read the rows. Either way each sink gets a key's events in
// order, once each, from the number follow() answered on.
class EventRelay {
public:
    EventRelay(EventLogRepository& rooms, EventSink& roomSink, EventLogRepository& users,
               EventSink& userSink)
        : _logs{&rooms, &users}, _sinks{&roomSink, &userSink} {}
    virtual ~EventRelay() = default;
    EventRelay(const EventRelay&) = delete;
    EventRelay& operator=(const EventRelay&) = delete;

    // After the commit that stored these, in the order they were stored.
    virtual void committed(const QList<StoredEvent>& events) = 0;
    // This instance has connections for the key from now on: the number up to which its
    // events have gone to the sink. Later ones follow. Throws StorageError.
    virtual qint64 follow(EventStream stream, const QString& key) = 0;
    // The key's last connection here has gone.
    virtual void unfollow(EventStream stream, const QString& key) = 0;

    EventLogRepository& log(EventStream stream) const { return *_logs[int(stream)]; }

protected:
    EventSink& sink(EventStream stream) const { return *_sinks[int(stream)]; }

private:
    EventLogRepository* _logs[2];
    EventSink* _sinks[2];
};
