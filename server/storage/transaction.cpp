#include "storage/transaction.h"

#include "storage/storage_error.h"

#include <QSqlDriver>
#include <QSqlError>

Transaction::Transaction(QSqlDatabase db) : _db(std::move(db)) {
    if (!_db.transaction())
        throw StorageError::of("begin failed: ", _db.lastError(), _db.driver());
    _open = true;
}

Transaction::~Transaction() {
    if (_open)
        _db.rollback();
}

void Transaction::commit() {
    if (!_db.commit())
        throw StorageError::of("commit failed: ", _db.lastError(), _db.driver());
    _open = false;
}
