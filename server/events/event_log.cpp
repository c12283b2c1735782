/*
 * Gives an event its number, writes that number into the JSON text, stores the row and adds the
 * same text to the batch for publishing after the commit.
 */
#include "events/event_log.h"

qint64 EventLog::record(EventBatch& batch, const QString& key, const QByteArray& event,
                        qint64 now) {
    EventLogRepository& events = repository();
    const qint64 seq = events.nextSeq(key);
    QByteArray text = "{\"seq\":" + QByteArray::number(seq);
    // An empty object is two characters long and needs no comma: "{}" becomes {"seq":5}, while
    // {"a":1} becomes {"seq":5,"a":1}.
    if (event.size() > 2)
        text += ',';
    text += event.mid(1);
    events.insert(key, seq, text, now);
    batch._events.append({_stream, key, seq, std::move(text)});
    return seq;
}
