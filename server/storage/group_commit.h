#pragma once

#include "storage/database.h"

#include <QObject>
#include <exception>
#include <functional>
#include <vector>

// Writes that come in one turn of the event loop are made together at its end, in one
// transaction: a burst of posts costs one log write and one round of locks instead of one
// each. Each write learns its outcome only after the commit, in the order the writes were
// added; when the transaction fails, every write in it fails with that error.
class GroupCommit : public QObject {
    Q_OBJECT
public:
    // Throws on failure; runs inside the shared transaction, so it opens none itself.
    using Write = std::function<void()>;
    using Done = std::function<void(std::exception_ptr error)>; // null once committed

    explicit GroupCommit(Database& db, QObject* parent = nullptr) : QObject(parent), _db(db) {}
    // Writes still waiting are dropped unreported: nobody was told they were stored.
    ~GroupCommit() override = default;

    void add(Write write, Done done);

private:
    struct Entry {
        Write write;
        Done done;
    };

    void commit();

    Database& _db;
    std::vector<Entry> _waiting;
};
