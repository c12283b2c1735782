/*
 * Turns database errors into a StorageError whose kind tells a full disk and a read-only store
 * from everything else. PostgreSQL errors are sorted by SQLSTATE, SQLite errors by result code
 * together with the system's errno.
 */
#include "storage/storage_error.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>
#include <cerrno>
#include <sqlite3.h>

StorageError::Kind StorageError::kindOf(int sqliteCode, int systemErrno) {
    // The low byte is the primary code: the extended code 778, a failed write, becomes 10,
    // SQLITE_IOERR.
    switch (sqliteCode & 0xff) {
    case SQLITE_FULL:
        return Kind::DiskFull;
    case SQLITE_READONLY:
        return Kind::ReadOnly;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
        // SQLite reports a failed write as an I/O error; the system says why.
        switch (systemErrno) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return Kind::DiskFull;
        case EROFS:
        case EACCES:
        case EPERM:
            return Kind::ReadOnly;
        default:
            return Kind::Other;
        }
    default:
        return Kind::Other;
    }
}

StorageError::Kind StorageError::kindOfState(const QString& sqlState) {
    // 53100 disk_full; 25006 read_only_sql_transaction (a standby, or a database set
    // read-only by its operator).
    if (sqlState == QLatin1String("53100"))
        return Kind::DiskFull;
    if (sqlState == QLatin1String("25006"))
        return Kind::ReadOnly;
    return Kind::Other;
}

StorageError StorageError::of(const std::string& what, const QSqlError& error,
                              const QSqlDriver* driver) {
    // Decided before any number is parsed, because an SQLSTATE can look like one: 53100 would be
    // masked to 108 and end as Other.
    if (driver && driver->dbmsType() == QSqlDriver::PostgreSQL)
        return StorageError(what + error.text().toStdString(),
                            kindOfState(error.nativeErrorCode()));
    bool known = false;
    int code = error.nativeErrorCode().toInt(&known);
    int systemErrno = 0;
    if (driver) {
        const QVariant handle = driver->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
            if (sqlite3* db = *static_cast<sqlite3* const*>(handle.constData())) {
                // Read from the connection because QSqlError does not carry the errno; without it
                // a full disk reported as an I/O error would be Other.
                systemErrno = sqlite3_system_errno(db);
                // Qt's commit leaves the code out; the connection still has it.
                if (!known)
                    code = sqlite3_extended_errcode(db);
            }
        }
    }
    return StorageError(what + error.text().toStdString(), kindOf(code, systemErrno));
}
