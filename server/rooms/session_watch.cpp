/*
 * On each timer turn, compares the session hashes of open connections with those still stored and
 * has the gateway close the missing ones. A storage error ends the turn with no further closing,
 * so an outage alone signs no one out.
 */
#include "rooms/session_watch.h"

#include "http/request_log.h"
#include "rooms/realtime_gateway.h"
#include "storage/session_repository.h"
#include "storage/storage_error.h"

#include <QSet>

SessionWatch::SessionWatch(RealtimeGateway& gateway, const SessionRepository& sessions,
                           int intervalMs, QObject* parent)
    : QObject(parent), _gateway(gateway), _sessions(sessions) {
    connect(&_timer, &QTimer::timeout, this, &SessionWatch::check);
    _timer.start(intervalMs);
}

void SessionWatch::check() {
    const QStringList inUse = _gateway.sessionsInUse();
    try {
        // 2500 hashes make three lookups, of 1000, 1000 and 500.
        for (qsizetype first = 0; first < inUse.size(); first += kBatch) {
            const QStringList batch = inUse.mid(first, kBatch);
            const QStringList alive = _sessions.existing(batch);
            const QSet<QString> known(alive.cbegin(), alive.cend());
            for (const QString& hash : batch) {
                if (!known.contains(hash))
                    _gateway.closeSession(hash);
            }
        }
        // Reached only when every lookup succeeded, so a new outage is logged again.
        _failureLogged = false;
    } catch (const StorageError& e) {
        // The next turn tries again; the log hears of it once per outage.
        if (!std::exchange(_failureLogged, true))
            RequestLog::note(QByteArray("storage: cannot check sessions: ") + e.what());
    }
}
