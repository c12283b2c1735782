#pragma once

#include "storage/database_location.h"
#include "storage/sql_dialect.h"

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <memory>

class QSqlQuery;

// One connection, to SQLite or PostgreSQL, with the schema brought up to date. ":memory:"
// keeps nothing.
class Database {
public:
    explicit Database(const DatabaseLocation& location); // throws StorageError
    explicit Database(const QString& sqlitePath) : Database(DatabaseLocation::sqlite(sqlitePath)) {}
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The connection; a PostgreSQL connection that was lost (a restart of the server, a
    // network fault) is opened again first. What failed on the lost one stays failed.
    QSqlDatabase connection() const;
    // A statement failed: before the next one, the connection is checked.
    void noteFailure() const { _suspect = true; }
    const SqlDialect& dialect() const { return _dialect; }
    // Other instances may use the same data at the same time (PostgreSQL): what one of
    // them caches can go stale.
    bool shared() const { return _dialect.isPostgres(); }
    int schemaVersion() const;
    // The connection's prepared statement for this SQL when no one is using it, else a new
    // one: statements are parsed once, not on every request.
    std::shared_ptr<QSqlQuery> statement(const QString& sql);

private:
    void open();
    void reopenIfLost() const;
    void applySettings(const QSqlDatabase& db) const;
    void keepCommitsDurable(const QSqlDatabase& db) const;
    void migrate();
    // True when this step changed the schema, false once it is up to date.
    bool migrateOneStep();

    QString _name;
    SqlDialect _dialect;
    DatabaseLocation _location;
    mutable QHash<QString, std::shared_ptr<QSqlQuery>> _statements;
    mutable bool _suspect = false;
};
