#pragma once

#include "rooms/user_stream_hub.h"
#include "storage/user_event_repository.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The user stream's writer: an event is stored under the user's next number inside the
// transaction of the change it tells of, and sent to the user's connections only once
// that transaction has committed.
class UserEventLog {
public:
    UserEventLog(UserEventRepository& events, UserStreamHub& hub) : _events(events), _hub(hub) {}

    // The events of one transaction, in the order they were stored.
    class Batch {
    public:
        bool isEmpty() const { return _events.isEmpty(); }

    private:
        friend class UserEventLog;
        QList<QPair<QString, QByteArray>> _events;
    };

    // `event` is a JSON object's text without "seq"; the number goes first.
    void record(Batch& batch, const QString& userId, const QByteArray& event, qint64 now);
    // After the commit.
    void publish(const Batch& batch);

    // The first frame of a new stream: where the user's log stands.
    QByteArray hello(const QString& userId) const;
    qint64 head(const QString& userId) const { return _events.head(userId); }

private:
    UserEventRepository& _events;
    UserStreamHub& _hub;
};
