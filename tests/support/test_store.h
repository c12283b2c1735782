#pragma once

#include "storage/database.h"
#include "support/test_database.h"

#include <QTemporaryDir>
#include <memory>

// A database of the test's own behind the server's storage classes: an SQLite file, or with
// VESK_TEST_DATABASE=postgres a fresh PostgreSQL database, dropped at the end. open() gives
// one more connection to it, as another instance over the same data would have.
class TestStore {
public:
    TestStore() {
        if (test_database::postgres())
            _postgresName = test_database::createPostgres();
    }
    ~TestStore() {
        _connections.clear();
        if (!_postgresName.isEmpty())
            test_database::dropPostgres(_postgresName);
    }
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    DatabaseLocation location() const {
        if (_postgresName.isEmpty())
            return DatabaseLocation::sqlite(_dir.filePath(QStringLiteral("store.sqlite")));
        DatabaseLocation location;
        location.kind = DatabaseLocation::Kind::Postgres;
        location.host = test_database::postgresHost();
        location.user = test_database::postgresUser();
        location.name = _postgresName;
        location.password = test_database::password();
        return location;
    }
    QString postgresName() const { return _postgresName; }

    Database& open() {
        _connections.push_back(std::make_unique<Database>(location()));
        return *_connections.back();
    }

private:
    QTemporaryDir _dir;
    QString _postgresName;
    std::vector<std::unique_ptr<Database>> _connections;
};
