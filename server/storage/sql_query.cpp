/*
 * Wraps Qt queries so that failures become StorageError and calls can be chained: bind in
 * placeholder order, exec, then read rows with next.
 */
#include "storage/sql_query.h"

#include "storage/database.h"
#include "storage/storage_error.h"

#include <QSqlError>

std::shared_ptr<QSqlQuery> SqlQuery::prepare(const QSqlDatabase& db, const QString& text) {
    auto query = std::make_shared<QSqlQuery>(db);
    query->setForwardOnly(true);
    if (!query->prepare(text))
        throw StorageError::of("prepare failed: ", query->lastError(), db.driver());
    return query;
}

QSqlQuery SqlQuery::direct(const QSqlDatabase& db, const QString& text) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(text))
        throw StorageError::of("statement failed: ", query.lastError(), db.driver());
    return query;
}

// The statement comes from the Database and may be shared, so the destructor finishes it without
// destroying it.
SqlQuery::SqlQuery(Database& db, const QString& text) : _owner(&db), _query(db.statement(text)) {}

SqlQuery::SqlQuery(const QSqlDatabase& db, const QString& text) : _query(prepare(db, text)) {}

SqlQuery::~SqlQuery() {
    // Ends the read, so the statement may be used again and holds no snapshot meanwhile.
    _query->finish();
}

// The position starts at 0 and is never reset, so one object serves a single round of binds.
SqlQuery& SqlQuery::bind(const QVariant& value) {
    _query->bindValue(_bound++, value);
    return *this;
}

SqlQuery& SqlQuery::bind(const std::optional<QString>& value) {
    // An absent value becomes a null that still carries the text type, and is stored as SQL NULL,
    // not as an empty string.
    return bind(value ? QVariant(*value) : QVariant(QMetaType(QMetaType::QString)));
}

SqlQuery& SqlQuery::exec() {
    if (!_query->exec()) {
        // Queries made from a bare connection have no owner to tell.
        if (_owner)
            _owner->noteFailure();
        throw StorageError::of("query failed: ", _query->lastError(), _query->driver());
    }
    return *this;
}

QStringList SqlQuery::firstTexts() {
    QStringList texts;
    while (next())
        texts.append(text(0));
    return texts;
}

std::optional<QString> SqlQuery::optionalText(int column) const {
    const QVariant v = _query->value(column);
    if (v.isNull())
        return std::nullopt;
    return v.toString();
}
