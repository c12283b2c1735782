#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

class Database;

// A prepared statement that throws StorageError instead of returning false. Made from a
// Database, it reuses that connection's prepared statement for the same SQL.
class SqlQuery {
public:
    SqlQuery(Database& db, const QString& text);
    SqlQuery(const QSqlDatabase& db, const QString& text);
    ~SqlQuery();
    SqlQuery(const SqlQuery&) = delete;
    SqlQuery& operator=(const SqlQuery&) = delete;

    SqlQuery& bind(const QVariant& value);
    SqlQuery& bind(const QString& value) { return bind(QVariant(value)); }
    SqlQuery& bind(qint64 value) { return bind(QVariant(value)); }
    SqlQuery& bind(int value) { return bind(QVariant(value)); }
    SqlQuery& bind(const std::optional<QString>& value);
    SqlQuery& exec();
    bool next() { return _query->next(); }
    QVariant value(int column) const { return _query->value(column); }
    QString text(int column) const { return _query->value(column).toString(); }
    std::optional<QString> optionalText(int column) const;
    // The first column of every remaining row.
    QStringList firstTexts();
    qint64 integer(int column) const { return _query->value(column).toLongLong(); }
    int rowsAffected() const { return _query->numRowsAffected(); }

    // A statement prepared on db, checked.
    static std::shared_ptr<QSqlQuery> prepare(const QSqlDatabase& db, const QString& text);
    // Runs a statement that cannot be prepared on every database (schema changes, settings,
    // transaction control) as it is; its rows, if any, can be read from the answer.
    static QSqlQuery direct(const QSqlDatabase& db, const QString& text);

private:
    const Database* _owner = nullptr; // told of a failure, when made from a Database
    std::shared_ptr<QSqlQuery> _query;
    int _bound = 0;
};
