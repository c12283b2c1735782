#pragma once

#include <QSqlDatabase>

// One change, one transaction: rolled back unless commit() is reached. A transaction
// opened while another is open on the same connection joins it: the outer one alone
// commits, so a repository's own transaction can be part of a route's larger one.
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
    bool _outer = false;
};
