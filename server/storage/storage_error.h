#pragma once

#include <stdexcept>
#include <string>

class QSqlDriver;
class QString;
class QSqlError;

// A failure of the database itself, never of the client's input. A full disk and a
// read-only one are told apart from other faults: they have a cause the operator can fix.
class StorageError : public std::runtime_error {
public:
    enum class Kind { Other, DiskFull, ReadOnly };

    explicit StorageError(const std::string& what, Kind kind = Kind::Other)
        : std::runtime_error(what), _kind(kind) {}

    // The failure of a statement or transaction on this driver's connection.
    static StorageError of(const std::string& what, const QSqlError& error,
                           const QSqlDriver* driver);
    // From SQLite's result code and the errno of the system call that failed.
    static Kind kindOf(int sqliteCode, int systemErrno);
    // From PostgreSQL's five-character SQLSTATE.
    static Kind kindOfState(const QString& sqlState);

    Kind kind() const { return _kind; }

private:
    Kind _kind;
};
