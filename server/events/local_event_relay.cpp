/*
 * Hands committed events straight to their sinks in the order given, and answers follow() with the
 * log's head, so no cursor per key is needed.
 */
#include "events/local_event_relay.h"

#include "storage/event_log_repository.h"

void LocalEventRelay::committed(const QList<StoredEvent>& events) {
    for (const StoredEvent& event : events)
        sink(event.stream).deliver(event.key, event.seq, event.text);
}

qint64 LocalEventRelay::follow(EventStream stream, const QString& key) {
    return log(stream).head(key);
}
