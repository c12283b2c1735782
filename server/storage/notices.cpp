/*
 * Packs text lines into newline-joined payloads, greedily and in the order given, then passes them
 * to PostgreSQL as one JSON array that pg_notify turns into one notification per element.
 */
#include "storage/notices.h"

#include "storage/database.h"
#include "storage/sql_query.h"

#include <QJsonArray>
#include <QJsonDocument>

void Notices::send(Database& db, const QList<QByteArray>& lines) {
    QJsonArray payloads;
    QByteArray payload;
    for (const QByteArray& line : lines) {
        // The 1 counts the joining newline: after 6,990 bytes a 9-byte line still fits, a 10-byte
        // one opens the next payload.
        if (!payload.isEmpty() && payload.size() + 1 + line.size() > kMaxPayload) {
            payloads.append(QString::fromUtf8(payload));
            payload.clear();
        }
        if (!payload.isEmpty())
            payload += '\n';
        payload += line;
    }
    if (!payload.isEmpty())
        payloads.append(QString::fromUtf8(payload));
    if (payloads.isEmpty())
        return;
    SqlQuery(db, QStringLiteral("SELECT pg_notify('%1', value) FROM "
                                "json_array_elements_text(CAST(? AS json))")
                     .arg(QLatin1String(kChannel)))
        .bind(QString::fromUtf8(QJsonDocument(payloads).toJson(QJsonDocument::Compact)))
        .exec();
}
