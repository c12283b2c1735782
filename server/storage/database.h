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

    QSqlDatabase connection() const { return QSqlDatabase::database(_name, false); }
    const SqlDialect& dialect() const { return _dialect; }
    // Other instances may use the same data at the same time (PostgreSQL): what one of
    // them caches can go stale.
    bool shared() const { return _dialect.isPostgres(); }
    int schemaVersion() const;
    // The connection's prepared statement for this SQL when no one is using it, else a new
    // one: statements are parsed once, not on every request.
    std::shared_ptr<QSqlQuery> statement(const QString& sql);

private:
    void open(const DatabaseLocation& location);
    void configure();
    void keepCommitsDurable();
    void migrate();
    // True when this step changed the schema, false once it is up to date.
    bool migrateOneStep();

    QString _name;
    SqlDialect _dialect;
    QHash<QString, std::shared_ptr<QSqlQuery>> _statements;
};
