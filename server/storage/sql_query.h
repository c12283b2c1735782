#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <optional>

// A prepared statement that throws StorageError instead of returning false.
class SqlQuery {
public:
    SqlQuery(const QSqlDatabase& db, const QString& text);

    SqlQuery& bind(const QVariant& value);
    SqlQuery& bind(const QString& value) { return bind(QVariant(value)); }
    SqlQuery& bind(qint64 value) { return bind(QVariant(value)); }
    SqlQuery& bind(int value) { return bind(QVariant(value)); }
    SqlQuery& bind(const std::optional<QString>& value);
    SqlQuery& exec();
    bool next() { return _query.next(); }
    QVariant value(int column) const { return _query.value(column); }
    QString text(int column) const { return _query.value(column).toString(); }
    std::optional<QString> optionalText(int column) const;
    qint64 integer(int column) const { return _query.value(column).toLongLong(); }
    int rowsAffected() const { return _query.numRowsAffected(); }

private:
    QSqlQuery _query;
};
