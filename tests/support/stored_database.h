#pragma once

#include "support/server_process.h"

#include <QSqlDatabase>

// A connection of the test's own to the database a server uses, SQLite or PostgreSQL, to
// look at or prepare what is stored. Remove it with QSqlDatabase::removeDatabase(name).
inline QSqlDatabase openStoredDatabase(const ServerProcess& server, const QString& name) {
    if (!server.usesPostgres()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(server.databasePath());
        db.open();
        return db;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(test_database::postgresHost());
    db.setUserName(test_database::postgresUser());
    db.setDatabaseName(server.postgresName());
    db.setPassword(test_database::password());
    db.open();
    return db;
}
