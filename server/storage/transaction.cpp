#include "storage/transaction.h"

#include "storage/storage_error.h"

#include <QSqlError>

Transaction::Transaction(QSqlDatabase db) : _db(std::move(db)) {
    if (!_db.transaction())
        throw StorageError("begin failed: " + _db.lastError().text().toStdString());
    _open = true;
}

Transaction::~Transaction() {
    if (_open)
        _db.rollback();
}

void Transaction::commit() {
    if (!_db.commit())
        throw StorageError("commit failed: " + _db.lastError().text().toStdString());
    _open = false;
}
