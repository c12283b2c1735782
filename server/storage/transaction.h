#pragma once

#include <QSqlDatabase>

// One change, one transaction: rolled back unless commit() is reached.
class Transaction {
public:
    explicit Transaction(QSqlDatabase db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    QSqlDatabase _db;
    bool _open = false;
};
