#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// What differs between SQLite and PostgreSQL, and nothing else: the repositories write
// their SQL once and ask here where the two disagree.
class SqlDialect {
public:
    enum class Kind { Sqlite, Postgres };

    explicit SqlDialect(Kind kind) : _kind(kind) {}

    Kind kind() const { return _kind; }
    bool isPostgres() const { return _kind == Kind::Postgres; }

    // Column types for schema statements.
    QString int64() const {
        return isPostgres() ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
    }
    QString bytes() const {
        return isPostgres() ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    }
    // An ever-growing key the database assigns.
    QString serialKey() const;
    // The column that keeps the order rows were added in, when a table needs one written
    // out: SQLite keeps it as the rowid anyway.
    QString insertionOrderColumn() const;
    // The insertion order of the named table or alias in ORDER BY.
    QString insertionOrder(const QString& table) const;
    // "x IN <this>" with one bound JSON array of texts.
    QString textListFromJson() const;

    // Settings of each new connection; on SQLite, those that keep every acknowledged commit
    // on disk.
    QStringList sessionSettings() const;
    // Taken inside a transaction: no other instance migrates until it ends.
    QString migrationLock() const;
    // Opens a transaction that holds the write lock at once (SQLite waits for it there).
    QString beginExclusive() const;

private:
    Kind _kind;
};
