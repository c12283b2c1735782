/*
 * Keeps voice room membership and waiting frames in database tables and tells the other instances
 * of changes by one-line notices. A change is stored first and notified afterwards, so whoever
 * hears the notice can find the row. onNotice() turns the lines into signals for the voice rooms
 * here, while beat() renews this instance's sign of life and clears out silent ones. _here lists
 * the members connected through this instance and decides which frames and replacements concern
 * it. Storage errors are logged and not passed on to the callers.
 */
#include "rooms/shared_voice_directory.h"

#include "crypto/secure_random.h"
#include "http/request_log.h"
#include "routes/clock.h"
#include "storage/database.h"
#include "storage/notice_listener.h"
#include "storage/notices.h"
#include "storage/sql_query.h"
#include "storage/storage_error.h"
#include "storage/transaction.h"

#include <algorithm>

namespace {

// "v <kind> <instance> <uid> <room>": j entered (roster changed), l left, r entered
// elsewhere (replaces), s a frame waits. The room goes last: it is the longest.
constexpr char kJoined = 'j';
constexpr char kLeft = 'l';
constexpr char kReplaced = 'r';
// The frame itself stays in voice_signals; the notice only names its receiver.
constexpr char kFrame = 's';

} // namespace

// The instance id is random for each object, so a restarted server does not take over rows from
// its former run; those go when their instance counts as silent.
SharedVoiceDirectory::SharedVoiceDirectory(Database& db, NoticeListener& listener, int heartbeatMs,
                                           QObject* parent)
    : VoiceDirectory(parent), _db(db), _instance(SecureRandom::hex(8)), _heartbeatMs(heartbeatMs) {
    connect(&listener, &NoticeListener::notice, this, &SharedVoiceDirectory::onNotice);
    connect(&listener, &NoticeListener::listening, this, &SharedVoiceDirectory::onListening);
    connect(&_heartbeat, &QTimer::timeout, this, &SharedVoiceDirectory::beat);
    beat(); // alive before the first member enters
    _heartbeat.start(heartbeatMs);
}

SharedVoiceDirectory::~SharedVoiceDirectory() {
    // A clean stop takes its members out at once rather than after the silence.
    guarded("leaving the voice rooms", [this] {
        // leave() changes _here, so the loop needs a copy. It also catches its own storage errors,
        // so one failure does not keep the other members from being taken out.
        const QSet<QPair<QString, QString>> here = _here;
        for (const auto& [room, uid] : here)
            leave(room, uid);
        SqlQuery(_db, QStringLiteral("DELETE FROM server_instances WHERE id = ?"))
            .bind(_instance)
            .exec();
    });
}

// Returns false after a StorageError, and the caller must then not announce the change as stored.
// Other exceptions pass through.
bool SharedVoiceDirectory::guarded(const char* what, const std::function<void()>& work) const {
    try {
        work();
        return true;
    } catch (const StorageError& e) {
        RequestLog::note(QByteArray("storage: ") + what + " failed: " + e.what());
        return false;
    }
}

// A joined notice for room "a b" reads "v j <instance> - a b", the dash standing for the absent
// uid. The uid must hold no space and the room no newline, since onNotice() splits there.
void SharedVoiceDirectory::notify(char kind, const QString& uid, const QString& room) {
    const QByteArray line = QByteArray("v ") + kind + ' ' + _instance.toLatin1() + ' ' +
                            (uid.isEmpty() ? QByteArray("-") : uid.toUtf8()) + ' ' + room.toUtf8();
    guarded("a voice notice", [&] { Notices::send(_db, {line}); });
}

void SharedVoiceDirectory::enter(const QString& room, const QString& uid) {
    QString before;
    const bool stored = guarded("entering a voice room", [&] {
        // FOR UPDATE keeps an existing row locked until the commit, so `before` names the very
        // holder that the upsert replaces.
        Transaction tx(_db.connection());
        SqlQuery held(_db, QStringLiteral("SELECT instance_id FROM voice_members WHERE room_id = ? "
                                          "AND uid = ? FOR UPDATE"));
        held.bind(room).bind(uid).exec();
        if (held.next())
            before = held.text(0);
        // On a conflict the join time is renewed too, so a member who enters again moves to the
        // end of the order.
        SqlQuery(_db,
                 QStringLiteral("INSERT INTO voice_members (room_id, uid, instance_id, joined) "
                                "VALUES (?, ?, ?, ?) ON CONFLICT (room_id, uid) DO UPDATE SET "
                                "instance_id = excluded.instance_id, joined = excluded.joined"))
            .bind(room)
            .bind(uid)
            .bind(_instance)
            .bind(nowMs())
            .exec();
        tx.commit();
    });
    if (!stored)
        return;
    _here.insert({room, uid});
    // Sent before the joined notice, so the former holder drops its old connection first and then
    // sends out the new roster.
    if (!before.isEmpty() && before != _instance)
        notify(kReplaced, uid, room);
    notify(kJoined, {}, room);
}

void SharedVoiceDirectory::leave(const QString& room, const QString& uid) {
    // Done even if the delete fails, or beat() could later put back a member who has gone.
    _here.remove({room, uid});
    int removed = 0;
    guarded("leaving a voice room", [&] {
        // Only this instance's entry: after a replacement the row is another's.
        SqlQuery q(_db, QStringLiteral("DELETE FROM voice_members WHERE room_id = ? AND uid = ? "
                                       "AND instance_id = ?"));
        q.bind(room).bind(uid).bind(_instance).exec();
        removed = q.rowsAffected();
    });
    // With no row removed, the member is held elsewhere, was cleared already or the delete failed;
    // no departure is announced.
    if (removed > 0)
        notify(kLeft, uid, room);
}

QStringList SharedVoiceDirectory::members(const QString& room) const {
    QStringList uids;
    guarded("reading a voice room", [&] {
        // The join hides members of a silent instance even before a beat() deletes them. The uid
        // settles equal join times, and a failed read gives an empty list.
        SqlQuery q(_db, QStringLiteral("SELECT m.uid FROM voice_members m JOIN server_instances i "
                                       "ON i.id = m.instance_id WHERE m.room_id = ? AND "
                                       "i.seen_at > ? ORDER BY m.joined, m.uid"));
        q.bind(room).bind(nowMs() - qint64(kMissedHeartbeats) * _heartbeatMs).exec();
        uids = q.firstTexts();
    });
    return uids;
}

void SharedVoiceDirectory::forward(const QString& room, const QString& uid,
                                   const QByteArray& frame) {
    // The frame is stored without knowing whether anyone holds the member; if no instance takes
    // it, beat() deletes it once it is over 60 seconds old.
    const bool stored = guarded("passing a voice frame on", [&] {
        SqlQuery(_db, QStringLiteral("INSERT INTO voice_signals (room_id, to_uid, body, "
                                     "created_at) VALUES (?, ?, ?, ?)"))
            .bind(room)
            .bind(uid)
            .bind(QString::fromUtf8(frame))
            .bind(nowMs())
            .exec();
    });
    if (stored)
        notify(kFrame, uid, room);
}

void SharedVoiceDirectory::take(const QString& room, const QString& uid) {
    struct Waiting {
        qint64 id;
        QByteArray body;
    };
    std::vector<Waiting> frames;
    // Reading and deleting in one statement gives each frame out once. If three frames wait, the
    // first notice may fetch all three and the next two find nothing.
    guarded("taking voice frames", [&] {
        SqlQuery q(_db, QStringLiteral("DELETE FROM voice_signals WHERE room_id = ? AND to_uid = ? "
                                       "RETURNING id, body"));
        q.bind(room).bind(uid).exec();
        while (q.next())
            frames.push_back({q.integer(0), q.text(1).toUtf8()});
    });
    // RETURNING promises no order, so the ids restore the order of storing.
    std::sort(frames.begin(), frames.end(),
              [](const Waiting& a, const Waiting& b) { return a.id < b.id; });
    for (const Waiting& f : frames)
        Q_EMIT arrived(room, uid, f.body);
}

void SharedVoiceDirectory::onNotice(const QByteArray& payload) {
    for (const QByteArray& line : payload.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 5 || parts[0] != "v" || parts[1].size() != 1)
            continue;
        const char kind = parts[1][0];
        const bool own = QString::fromLatin1(parts[2]) == _instance;
        const QString uid = QString::fromUtf8(parts[3]);
        // The four lengths and four spaces give the room's offset, which keeps spaces inside it:
        // in "v j ab - x y" that is 5 + 4 = 9, leaving "x y".
        const QString room = QString::fromUtf8(
            line.mid(parts[0].size() + parts[1].size() + parts[2].size() + parts[3].size() + 4));
        // Tested before `own`, so a frame forwarded from here is still taken if its receiver has
        // meanwhile entered here.
        if (kind == kFrame) {
            if (_here.contains({room, uid}))
                take(room, uid);
        } else if (own) {
            continue; // the voice rooms here know already
        } else if (kind == kJoined) {
            Q_EMIT rosterChanged(room);
        } else if (kind == kLeft) {
            Q_EMIT departed(room, uid);
        } else if (kind == kReplaced && _here.contains({room, uid})) {
            // Only forgotten, not deleted: the row already names the new instance.
            _here.remove({room, uid});
            Q_EMIT replaced(room, uid);
        }
    }
}

void SharedVoiceDirectory::onListening() {
    // Whatever was notified while not listening: every room held here is told its members
    // again, and frames that wait are taken.
    QSet<QString> rooms;
    // take() emits arrived, whose slots may lead to leave() and change _here, so the loop runs
    // over a copy.
    const QSet<QPair<QString, QString>> here = _here;
    for (const auto& [room, uid] : here) {
        rooms.insert(room);
        take(room, uid);
    }
    for (const QString& room : rooms)
        Q_EMIT rosterChanged(room);
}

void SharedVoiceDirectory::beat() {
    const qint64 now = nowMs();
    QList<QPair<QString, QString>> gone;
    QSet<QString> restored;
    guarded("the voice heartbeat", [&] {
        // Renewed before silent instances are cleared; otherwise this one could remove its own
        // members after a stall.
        SqlQuery seen(_db, QStringLiteral("UPDATE server_instances SET seen_at = ? WHERE id = ?"));
        seen.bind(now).bind(_instance).exec();
        if (seen.rowsAffected() == 0) {
            SqlQuery(_db,
                     QStringLiteral("INSERT INTO server_instances (id, seen_at) VALUES (?, ?) "
                                    "ON CONFLICT (id) DO UPDATE SET seen_at = excluded.seen_at"))
                .bind(_instance)
                .bind(now)
                .exec();
            // Taken for dead after a stall (or at the start): this instance's members are put
            // back, where no newer entry of theirs exists.
            for (const auto& [room, uid] : std::as_const(_here)) {
                // The join time is the present, so members put back line up behind those who
                // stayed.
                SqlQuery(_db, QStringLiteral("INSERT INTO voice_members (room_id, uid, "
                                             "instance_id, joined) VALUES (?, ?, ?, ?) ON "
                                             "CONFLICT (room_id, uid) DO NOTHING"))
                    .bind(room)
                    .bind(uid)
                    .bind(_instance)
                    .bind(now)
                    .exec();
                restored.insert(room);
            }
        }
        // At 10000 with a heartbeat of 1000 the limit is 5000: an instance seen at 5000 is silent,
        // one seen at 5001 alive, the same border as in members().
        const qint64 silentSince = now - qint64(kMissedHeartbeats) * _heartbeatMs;
        // Any instance may clear a silent one's members; the delete lets one of them win.
        SqlQuery members(_db, QStringLiteral("DELETE FROM voice_members WHERE instance_id IN "
                                             "(SELECT id FROM server_instances WHERE seen_at <= "
                                             "?) RETURNING room_id, uid"));
        members.bind(silentSince).exec();
        while (members.next())
            gone.append({members.text(0), members.text(1)});
        // Must follow the members' delete, which finds the silent instances through these rows.
        SqlQuery(_db, QStringLiteral("DELETE FROM server_instances WHERE seen_at <= ?"))
            .bind(silentSince)
            .exec();
        SqlQuery(_db, QStringLiteral("DELETE FROM voice_signals WHERE created_at < ?"))
            .bind(now - kFrameLifeMs)
            .exec();
    });
    // Signals wait until the storage work is over, because their slots read members() again.
    for (const QString& room : std::as_const(restored)) {
        Q_EMIT rosterChanged(room);
        notify(kJoined, {}, room);
    }
    for (const auto& [room, uid] : gone) {
        // This instance's rooms are told here, the others by the notice.
        Q_EMIT departed(room, uid);
        notify(kLeft, uid, room);
    }
}
