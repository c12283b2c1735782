#include "storage/sql_query.h"

#include "storage/storage_error.h"

#include <QSqlError>

SqlQuery::SqlQuery(const QSqlDatabase& db, const QString& text) : _query(db) {
    _query.setForwardOnly(true);
    if (!_query.prepare(text))
        throw StorageError("prepare failed: " + _query.lastError().text().toStdString());
}

SqlQuery& SqlQuery::bind(const QVariant& value) {
    _query.addBindValue(value);
    return *this;
}

SqlQuery& SqlQuery::bind(const std::optional<QString>& value) {
    _query.addBindValue(value ? QVariant(*value) : QVariant(QMetaType(QMetaType::QString)));
    return *this;
}

SqlQuery& SqlQuery::exec() {
    if (!_query.exec())
        throw StorageError("query failed: " + _query.lastError().text().toStdString());
    return *this;
}

std::optional<QString> SqlQuery::optionalText(int column) const {
    const QVariant v = _query.value(column);
    if (v.isNull())
        return std::nullopt;
    return v.toString();
}
