#pragma once

#include <QSqlDatabase>
#include <QString>

// One SQLite connection with the schema brought up to date. ":memory:" keeps nothing.
class Database {
public:
    explicit Database(const QString& path); // throws StorageError
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    QSqlDatabase connection() const { return QSqlDatabase::database(_name, false); }
    int schemaVersion() const;

private:
    void configure();
    void migrate();

    QString _name;
};
