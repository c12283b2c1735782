#pragma once

#include "events/event_relay.h"
#include "storage/event_log_repository.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The events of one transaction, of any log, in the order they were stored.
class EventBatch {
public:
    bool isEmpty() const { return _events.isEmpty(); }
    const QList<StoredEvent>& events() const { return _events; }

private:
    friend class EventLog;
    QList<StoredEvent> _events;
};

// A log's writer: an event is stored under the key's next number inside the transaction
// of the change it tells of, and relayed to the connections only once that transaction
// has committed.
class EventLog {
public:
    EventLog(EventStream stream, EventRelay& relay) : _stream(stream), _relay(relay) {}

    // `event` is a JSON object's text without "seq"; the number goes first. Returns it.
    qint64 record(EventBatch& batch, const QString& key, const QByteArray& event, qint64 now);
    // After the commit: every event of the batch, whichever log stored it.
    void publish(const EventBatch& batch) { _relay.committed(batch.events()); }

    qint64 head(const QString& key) const { return repository().head(key); }

private:
    EventLogRepository& repository() const { return _relay.log(_stream); }

    EventStream _stream;
    EventRelay& _relay;
};
