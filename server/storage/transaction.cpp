/*
 * Counts the open transactions of each connection in thread-local state, so nested objects find
 * one another by connection name alone. The constructor begins a database transaction at depth
 * zero only, and commit() or the destructor lowers the depth. An inner object destroyed
 * uncommitted marks the connection, which makes the outer commit() throw.
 */
#include "storage/transaction.h"

#include "storage/storage_error.h"

#include <QHash>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>

namespace {

// Open transactions by connection name; each connection lives on one thread.
thread_local QHash<QString, int> openDepth;
// Connections whose inner transaction ended without commit: the outer one may not commit.
thread_local QSet<QString> doomed;

} // namespace

Transaction::Transaction(QSqlDatabase db) : _db(std::move(db)) {
    int& depth = openDepth[_db.connectionName()];
    if (depth == 0) {
        if (!_db.transaction())
            throw StorageError::of("begin failed: ", _db.lastError(), _db.driver());
        _outer = true;
    }
    // Counted after the begin has succeeded: a constructor that throws gets no destructor call to
    // lower it.
    ++depth;
    _open = true;
}

Transaction::~Transaction() {
    if (!_open)
        return;
    const QString name = _db.connectionName();
    if (--openDepth[name] == 0)
        openDepth.remove(name);
    if (_outer) {
        doomed.remove(name);
        _db.rollback();
    } else {
        doomed.insert(name);
    }
}

void Transaction::commit() {
    if (_outer && doomed.contains(_db.connectionName()))
        throw StorageError("commit refused: a part of the transaction failed");
    // On failure _open stays set, so the destructor still rolls back.
    if (_outer && !_db.commit())
        throw StorageError::of("commit failed: ", _db.lastError(), _db.driver());
    _open = false;
    const QString name = _db.connectionName();
    if (--openDepth[name] == 0)
        openDepth.remove(name);
}
