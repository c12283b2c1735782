#include "storage/database.h"

#include "http/request_log.h"
#include "storage/schema.h"
#include "storage/sql_query.h"
#include "storage/storage_error.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>
#include <utility>

namespace {

QString nextConnectionName() {
    static QAtomicInt counter;
    return QStringLiteral("vesk_server_%1").arg(counter.fetchAndAddRelaxed(1));
}

SqlDialect::Kind dialectOf(const DatabaseLocation& location) {
    return location.isPostgres() ? SqlDialect::Kind::Postgres : SqlDialect::Kind::Sqlite;
}

// A transaction opened with the dialect's own BEGIN, so that it takes its lock at once.
class ExclusiveTransaction {
public:
    ExclusiveTransaction(const QSqlDatabase& db, const SqlDialect& dialect) : _db(db) {
        SqlQuery::direct(_db, dialect.beginExclusive());
    }
    ~ExclusiveTransaction() {
        if (_open)
            QSqlQuery(_db).exec(QStringLiteral("ROLLBACK"));
    }
    void commit() {
        SqlQuery::direct(_db, QStringLiteral("COMMIT"));
        _open = false;
    }

private:
    QSqlDatabase _db;
    bool _open = true;
};

} // namespace

Database::Database(const DatabaseLocation& location)
    : _name(nextConnectionName()), _dialect(dialectOf(location)), _location(location) {
    open();
    applySettings(QSqlDatabase::database(_name, false));
    migrate();
}

QSqlDatabase Database::connection() const {
    if (_dialect.isPostgres())
        reopenIfLost();
    return QSqlDatabase::database(_name, false);
}

void Database::reopenIfLost() const {
    QSqlDatabase db = QSqlDatabase::database(_name, false);
    // libpq's own state costs no round trip, but a connection ended by the server can look
    // open until it is used: after a failure, one trivial statement tells.
    bool lost = !db.isOpen();
    if (!lost && std::exchange(_suspect, false))
        lost = !QSqlQuery(db).exec(QStringLiteral("SELECT 1"));
    if (!lost)
        return;
    _statements.clear(); // prepared on the old connection
    db.close();
    if (!db.open())
        throw StorageError("cannot reach the database: " + db.lastError().text().toStdString());
    applySettings(db);
    RequestLog::note("storage: the connection to the database was lost and is open again");
}

Database::~Database() {
    _statements.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(_name);
}

void Database::open() {
    const DatabaseLocation& location = _location;
    QSqlDatabase db;
    if (location.isPostgres()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), _name);
        db.setHostName(location.host);
        db.setPort(location.port);
        db.setUserName(location.user);
        db.setDatabaseName(location.name);
        if (!location.password.isEmpty())
            db.setPassword(location.password);
        QString options = QStringLiteral("connect_timeout=10;application_name=vesk_server");
        if (!location.sslMode.isEmpty())
            options += QStringLiteral(";sslmode=") + location.sslMode;
        db.setConnectOptions(options);
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _name);
        db.setDatabaseName(location.path);
    }
    if (!db.isValid())
        throw StorageError("no Qt SQL driver for this database (QPSQL: libqt6sql6-psql)");
    if (!db.open())
        throw StorageError("cannot open database: " + db.lastError().text().toStdString());
}

void Database::applySettings(const QSqlDatabase& db) const {
    for (const QString& setting : _dialect.sessionSettings())
        SqlQuery::direct(db, setting);
    if (_dialect.isPostgres())
        keepCommitsDurable(db);
}

void Database::keepCommitsDurable(const QSqlDatabase& db) const {
    // A post is acknowledged once its commit is on disk, as on SQLite: a server-wide "off"
    // (which would answer before the flush) is raised for this connection; "local" and the
    // replica levels flush too and stay.
    QSqlQuery commit = SqlQuery::direct(db, QStringLiteral("SHOW synchronous_commit"));
    if (commit.next() && commit.value(0).toString() == QLatin1String("off"))
        SqlQuery::direct(db, QStringLiteral("SET synchronous_commit = on"));
    QSqlQuery fsync = SqlQuery::direct(db, QStringLiteral("SHOW fsync"));
    if (fsync.next() && fsync.value(0).toString() == QLatin1String("off"))
        RequestLog::note("storage: the PostgreSQL server runs with fsync off; a power loss can "
                         "take acknowledged changes");
}

std::shared_ptr<QSqlQuery> Database::statement(const QString& sql) {
    const QSqlDatabase db = connection(); // first: opening again forgets the statements
    try {
        auto& cached = _statements[sql];
        if (!cached)
            cached = SqlQuery::prepare(db, sql);
        if (cached.use_count() == 1)
            return cached;
        return SqlQuery::prepare(db, sql); // the cached one is busy: nested use
    } catch (const StorageError&) {
        noteFailure();
        throw;
    }
}

int Database::schemaVersion() const {
    SqlQuery q(connection(), QStringLiteral("SELECT version FROM schema_version"));
    q.exec();
    return q.next() ? int(q.integer(0)) : 0;
}

void Database::migrate() {
    while (migrateOneStep()) {
    }
}

bool Database::migrateOneStep() {
    // Each step holds the lock, reads the version and applies the next migration, so that
    // instances starting together take turns: the later ones find the work done.
    const QSqlDatabase db = connection();
    ExclusiveTransaction tx(db, _dialect);
    if (const QString lock = _dialect.migrationLock(); !lock.isEmpty())
        SqlQuery::direct(db, lock);
    SqlQuery::direct(db, QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version "
                                        "INTEGER NOT NULL)"));
    const auto& migrations = schemaMigrations(_dialect);
    const int version = schemaVersion();
    if (version > int(migrations.size()))
        throw StorageError("the database was written by a newer server");
    if (version == int(migrations.size())) {
        tx.commit();
        return false;
    }
    for (const QString& statement : migrations[size_t(version)])
        SqlQuery::direct(db, statement);
    SqlQuery::direct(db, QStringLiteral("DELETE FROM schema_version"));
    SqlQuery(db, QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"))
        .bind(version + 1)
        .exec();
    tx.commit();
    return true;
}
