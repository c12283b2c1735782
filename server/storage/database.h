#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <memory>

class QSqlQuery;

// One SQLite connection with the schema brought up to date. ":memory:" keeps nothing.
class Database {
public:
    explicit Database(const QString& path); // throws StorageError
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    QSqlDatabase connection() const { return QSqlDatabase::database(_name, false); }
    int schemaVersion() const;
    // The connection's prepared statement for this SQL when no one is using it, else a new
    // one: statements are parsed once, not on every request.
    std::shared_ptr<QSqlQuery> statement(const QString& sql);

private:
    void configure();
    void migrate();

    QString _name;
    QHash<QString, std::shared_ptr<QSqlQuery>> _statements;
};
