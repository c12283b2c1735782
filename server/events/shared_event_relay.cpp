/*
 * Delivers events to this instance's sinks and tells the other instances about them through
 * database notices. _cursors holds the last number delivered for each followed key, and _behind
 * the keys that may have unread rows. A commit made here goes out directly if it is the next
 * number; notices, the sweep timer and a restarted listener only mark keys as behind, and
 * readBehind() then fetches the rows. Both paths deliver nothing but cursor + 1, which keeps the
 * order and drops repeats. The state has no lock and relies on everything running on one event
 * loop.
 */
#include "events/shared_event_relay.h"

#include "http/request_log.h"
#include "storage/event_log_repository.h"
#include "storage/notice_listener.h"
#include "storage/notices.h"
#include "storage/storage_error.h"

namespace {

// Indexed by the value of EventStream. onNotice() maps the letters back, so the two have to change
// together.
constexpr char kStreamMarks[] = {'r', 'u'};

} // namespace

SharedEventRelay::SharedEventRelay(Database& db, NoticeListener& listener,
                                   EventLogRepository& rooms, EventSink& roomSink,
                                   EventLogRepository& users, EventSink& userSink, int retryMs,
                                   int sweepMs, QObject* parent)
    : QObject(parent), EventRelay(rooms, roomSink, users, userSink), _db(db) {
    _retry.setSingleShot(true);
    _retry.setInterval(retryMs);
    // A failed read leaves its keys in _behind, so the retry only has to schedule another read.
    connect(&_retry, &QTimer::timeout, this, &SharedEventRelay::scheduleRead);
    connect(&_sweep, &QTimer::timeout, this, &SharedEventRelay::markAllBehind);
    _sweep.start(sweepMs);
    connect(&listener, &NoticeListener::notice, this, &SharedEventRelay::onNotice);
    // PostgreSQL doesn't keep notices for a session that isn't listening, so after each start
    // every followed key may have missed some.
    connect(&listener, &NoticeListener::listening, this, &SharedEventRelay::markAllBehind);
}

void SharedEventRelay::committed(const QList<StoredEvent>& events) {
    for (const StoredEvent& event : events) {
        const int s = int(event.stream);
        // Only the highest number matters to the others: after 5 and 6 for one key, just 6 is
        // sent. This is noted even for keys without connections here, since another instance may
        // have some.
        _toNotify[s][event.key] = std::max(_toNotify[s].value(event.key), event.seq);
        const auto cursor = _cursors[s].find(event.key);
        if (cursor == _cursors[s].end())
            continue;
        // With the cursor at 7, event 8 goes out at once, but event 9 means 8 hasn't been
        // delivered yet, so the key is read from the database instead. A key already behind also
        // waits for its read.
        if (event.seq == *cursor + 1 && !_behind[s].contains(event.key)) {
            *cursor = event.seq;
            sink(event.stream).deliver(event.key, event.seq, event.text);
        } else if (event.seq > *cursor) {
            markBehind(event.stream, event.key, event.seq);
        }
    }
    // One statement for all the commits of this turn of the event loop.
    if (!_notifyQueued) {
        _notifyQueued = true;
        QMetaObject::invokeMethod(this, &SharedEventRelay::sendNotices, Qt::QueuedConnection);
    }
}

void SharedEventRelay::sendNotices() {
    // Reset first, so that a commit after this point queues a new call.
    _notifyQueued = false;
    QList<QByteArray> lines;
    for (int s = 0; s < 2; ++s) {
        for (auto it = _toNotify[s].constBegin(); it != _toNotify[s].constEnd(); ++it)
            lines.append(kStreamMarks[s] + (' ' + QByteArray::number(it.value())) + ' ' +
                         it.key().toUtf8());
        // Emptied before the send, so numbers from a failed send aren't tried again.
        _toNotify[s].clear();
    }
    try {
        Notices::send(_db, lines);
    } catch (const StorageError& e) {
        // The others learn of these with the next notice for the same keys, or when their
        // listening starts again.
        RequestLog::note(QByteArray("storage: a notice to the other instances failed: ") +
                         e.what());
    }
}

qint64 SharedEventRelay::follow(EventStream stream, const QString& key) {
    const int s = int(stream);
    const auto cursor = _cursors[s].constFind(key);
    // A key already followed answers with its cursor, not the log's head: the rows between the two
    // are still to be delivered.
    if (cursor != _cursors[s].constEnd())
        return *cursor;
    // Later events arrive as notices: the listener is up before the first connection.
    const qint64 head = log(stream).head(key);
    // Inserted only after head() has succeeded, so an exception leaves the key unfollowed.
    _cursors[s].insert(key, head);
    return head;
}

void SharedEventRelay::unfollow(EventStream stream, const QString& key) {
    _cursors[int(stream)].remove(key);
    // Must go along with the cursor; otherwise readBehind() would find no cursor, take 0 and read
    // the key's log from its start.
    _behind[int(stream)].remove(key);
}

void SharedEventRelay::onNotice(const QByteArray& payload) {
    for (const QByteArray& line : payload.split('\n')) {
        // "<r|u> <seq> <key>"; anything else is not for the event logs.
        const qsizetype space = line.indexOf(' ', 2);
        // The shortest valid line, "r 1 k", has five characters. For "u 42 abc" the second space
        // is at 4, which gives the number 42 and the key "abc"; further spaces belong to the key.
        if (line.size() < 5 || line[1] != ' ' || space < 0)
            continue;
        const int s = line[0] == 'r' ? 0 : line[0] == 'u' ? 1 : -1;
        if (s < 0)
            continue;
        bool ok = false;
        const qint64 seq = line.mid(2, space - 2).toLongLong(&ok);
        if (ok)
            markBehind(EventStream(s), QString::fromUtf8(line.mid(space + 1)), seq);
    }
}

void SharedEventRelay::markBehind(EventStream stream, const QString& key, qint64 seq) {
    const int s = int(stream);
    const auto cursor = _cursors[s].constFind(key);
    // Skips keys without connections here and numbers already delivered, so a repeated notice
    // costs no read.
    if (cursor == _cursors[s].constEnd() || seq <= *cursor)
        return;
    _behind[s].insert(key);
    scheduleRead();
}

// Nothing is known about newer rows here; the read finds out, and a key without news simply
// returns none.
void SharedEventRelay::markAllBehind() {
    for (int s = 0; s < 2; ++s) {
        for (auto it = _cursors[s].constBegin(); it != _cursors[s].constEnd(); ++it)
            _behind[s].insert(it.key());
    }
    scheduleRead();
}

void SharedEventRelay::scheduleRead() {
    // However many keys are marked in one turn, a single read covers them all.
    if (_readQueued)
        return;
    _readQueued = true;
    QMetaObject::invokeMethod(this, &SharedEventRelay::readBehind, Qt::QueuedConnection);
}

void SharedEventRelay::readBehind() {
    // Cleared before the work, or the scheduleRead() at the end would do nothing.
    _readQueued = false;
    for (int s = 0; s < 2; ++s) {
        if (_behind[s].isEmpty())
            continue;
        const EventStream stream = EventStream(s);
        QHash<QString, qint64> cursors;
        for (const QString& key : std::as_const(_behind[s]))
            cursors.insert(key, _cursors[s].value(key));
        QList<EventLogRepository::Row> rows;
        try {
            rows = log(stream).afterEach(cursors, kReadLimit);
        } catch (const StorageError& e) {
            RequestLog::note(QByteArray("storage: reading new events failed: ") + e.what());
            // Returning leaves _behind as it was, for this stream and any stream not yet reached,
            // so the retry takes up the same keys.
            _retry.start();
            return;
        }
        for (const EventLogRepository::Row& row : rows) {
            // Looked up afresh for each row, so that a change to _cursors during deliver() can't
            // leave a stale iterator.
            auto cursor = _cursors[s].find(row.key);
            // A key left meanwhile, or a row delivered already as this instance's own.
            if (cursor == _cursors[s].end() || row.seq != *cursor + 1)
                continue;
            *cursor = row.seq;
            sink(stream).deliver(row.key, row.seq, row.body);
        }
        // Fewer rows than the limit means nothing was cut off. At exactly 2000 there may be more,
        // so the keys stay behind and the next read goes on from the advanced cursors.
        if (rows.size() < kReadLimit)
            _behind[s].clear();
        else
            scheduleRead(); // more to read, in the next turn
    }
}
