/*
 * Stores numbered events for a user and collects them in a batch; nothing reaches the hub until
 * publish() sends the batch in the order recorded.
 */
#include "events/user_event_log.h"

void UserEventLog::record(Batch& batch, const QString& userId, const QByteArray& event,
                          qint64 now) {
    const qint64 seq = _events.nextSeq(userId);
    QByteArray text = "{\"seq\":" + QByteArray::number(seq);
    // The comma is left out for an empty object, so "{}" becomes {"seq":5} and stays valid JSON.
    if (event.size() > 2)
        text += ',';
    text += event.mid(1);
    _events.insert(userId, seq, text, now);
    batch._events.append({userId, std::move(text)});
}

void UserEventLog::publish(const Batch& batch) {
    for (const auto& [userId, text] : batch._events)
        _hub.send(userId, text);
}

// Carries the number of the user's latest stored event, read from the log at each call.
QByteArray UserEventLog::hello(const QString& userId) const {
    return "{\"type\":\"hello\",\"seq\":" + QByteArray::number(_events.head(userId)) + '}';
}
