#pragma once

#include "events/event_relay.h"

// One process over its own database: events go to the sinks as they commit. Commits and
// joins take turns on the one event loop, so everything up to the log's head has gone out
// by the time a connection follows it.
class LocalEventRelay : public EventRelay {
public:
    using EventRelay::EventRelay;

    void committed(const QList<StoredEvent>& events) override;
    qint64 follow(EventStream stream, const QString& key) override;
    void unfollow(EventStream, const QString&) override {}
};
