#pragma once

#include <QString>
#include <optional>

// Where the data lives: an SQLite file (or ":memory:"), or a PostgreSQL database named by
// postgresql://user@host:port/name. The host may be a socket folder, percent-encoded
// ("%2Frun%2Fpostgresql") or given as ?host=/run/postgresql. A password never comes from
// the address, which ends up in process lists and logs: it is read from a file or from the
// environment (VESK_DB_PASSWORD), or left to libpq's own PGPASSFILE.
struct DatabaseLocation {
    enum class Kind { Sqlite, Postgres };

    Kind kind = Kind::Sqlite;
    QString path; // SQLite: the file, or ":memory:"
    QString host; // PostgreSQL: a name, an address or a socket folder; empty: libpq's default
    int port = -1;
    QString user;
    QString name;
    QString password;
    QString sslMode;

    bool isPostgres() const { return kind == Kind::Postgres; }
    // The address without any secret, fit for a log line.
    QString shown() const;

    static DatabaseLocation sqlite(const QString& path);
    // Parses what --db was given; on a fault returns nothing and says why (never echoing
    // a password).
    static std::optional<DatabaseLocation> parse(const QString& text, QString* error);
};
