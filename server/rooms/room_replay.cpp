#include "rooms/room_replay.h"

#include "rooms/outbox.h"
#include "storage/event_log_repository.h"

#include <QWebSocket>

void RoomReplay::send(QWebSocket* socket, const EventLogRepository& log, const QString& roomId,
                      qint64 after, qint64 at) {
    // Past `at` the live events take over; a cursor beyond it is from another log.
    bool served = after <= at && at - after <= kMaxEvents && log.serves(roomId, after, at);
    if (served && after < at) {
        const EventLogRepository::Page page = log.after(roomId, after, int(at - after));
        // Rows between the cursor and `at` are there unless they were pruned meanwhile.
        served = !page.seqs.isEmpty() && page.seqs.first() == after + 1 && page.seqs.last() == at;
        for (qsizetype i = 0; served && i < page.bodies.size(); ++i) {
            if (!Outbox::send(socket, QString::fromUtf8(page.bodies[i])))
                return;
        }
    }
    QString resumed = QStringLiteral("{\"type\":\"resumed\",\"seq\":%1").arg(at);
    if (!served)
        resumed += QStringLiteral(",\"too_old\":true");
    Outbox::send(socket, resumed + QLatin1Char('}'));
}
