#include "storage/database_location.h"

#include <QUrl>
#include <QUrlQuery>

DatabaseLocation DatabaseLocation::sqlite(const QString& path) {
    DatabaseLocation location;
    location.path = path;
    return location;
}

QString DatabaseLocation::shown() const {
    if (!isPostgres())
        return path;
    QString host = this->host;
    // A socket folder is encoded again so that its slashes are not read as the start of the
    // database name.
    if (host.startsWith(QLatin1Char('/')))
        host = QString::fromLatin1(QUrl::toPercentEncoding(host));
    QString text = QStringLiteral("postgresql://") + user + QLatin1Char('@') + host;
    if (port > 0)
        text += QLatin1Char(':') + QString::number(port);
    return text + QLatin1Char('/') + name;
}

std::optional<DatabaseLocation> DatabaseLocation::parse(const QString& text, QString* error) {
    const bool postgres = text.startsWith(QLatin1String("postgresql://")) ||
                          text.startsWith(QLatin1String("postgres://"));
    if (!postgres) {
        if (text.isEmpty()) {
            *error = QStringLiteral("--db: empty");
            return std::nullopt;
        }
        return sqlite(text);
    }
    // The authority may hold a percent-encoded folder, which QUrl would not take as a host.
    const qsizetype start = text.indexOf(QLatin1String("://")) + 3;
    const qsizetype slash = text.indexOf(QLatin1Char('/'), start);
    const qsizetype queryAt = text.indexOf(QLatin1Char('?'), start);
    const qsizetype authorityEnd = slash >= 0 ? slash : (queryAt >= 0 ? queryAt : text.size());
    const QString authority = text.mid(start, authorityEnd - start);
    // The last @ ends the user part, so an unencoded @ in the user name stays with the user.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QString userInfo = at >= 0 ? authority.left(at) : QString();
    // Checked before decoding: a user name holding %3A passes, while a plain colon is taken for
    // the start of a password.
    if (userInfo.contains(QLatin1Char(':'))) {
        *error = QStringLiteral("--db: a password does not belong in the address; give it in "
                                "--db-password-file or VESK_DB_PASSWORD");
        return std::nullopt;
    }
    DatabaseLocation location;
    location.kind = Kind::Postgres;
    location.user = QUrl::fromPercentEncoding(userInfo.toUtf8());
    // Without an @, at is -1 and this takes the whole authority.
    QString hostPort = authority.mid(at + 1);
    const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
    // A ] at the very end means the colons belong to an IPv6 address. [::1]:5432 gives port 5432
    // and then host ::1, while [::1] keeps port -1.
    if (colon >= 0 && !hostPort.endsWith(QLatin1Char(']'))) {
        bool ok = false;
        location.port = hostPort.mid(colon + 1).toInt(&ok);
        if (!ok || location.port <= 0 || location.port > 65535) {
            *error = QStringLiteral("--db: not a port number: %1").arg(hostPort.mid(colon + 1));
            return std::nullopt;
        }
        hostPort.truncate(colon);
    }
    if (hostPort.startsWith(QLatin1Char('[')) && hostPort.endsWith(QLatin1Char(']')))
        hostPort = hostPort.mid(1, hostPort.size() - 2);
    location.host = QUrl::fromPercentEncoding(hostPort.toUtf8());
    const QString rest = text.mid(authorityEnd);
    const qsizetype q = rest.indexOf(QLatin1Char('?'));
    // Without a query q is -1 and left takes everything; mid(1) drops the slash before the name.
    location.name = QUrl::fromPercentEncoding(rest.left(q).mid(1).toUtf8());
    if (q >= 0) {
        const QUrlQuery query(rest.mid(q + 1));
        for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (key == QLatin1String("password")) {
                *error = QStringLiteral("--db: a password does not belong in the address; give "
                                        "it in --db-password-file or VESK_DB_PASSWORD");
                return std::nullopt;
            }
            if (key == QLatin1String("host")) {
                // Replaces any host from the authority, so user@/name?host=/run/postgresql ends
                // with the socket folder.
                location.host = value;
            } else if (key == QLatin1String("sslmode")) {
                location.sslMode = value;
            } else {
                *error = QStringLiteral("--db: unknown parameter %1 (host and sslmode are known)")
                             .arg(key);
                return std::nullopt;
            }
        }
    }
    // Only user and name are required; the host may stay empty and the port -1.
    if (location.name.isEmpty() || location.user.isEmpty()) {
        *error = QStringLiteral("--db: give postgresql://user@host:port/name");
        return std::nullopt;
    }
    return location;
}
