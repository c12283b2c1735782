#include "storage/database.h"

#include "storage/schema.h"
#include "storage/sql_query.h"
#include "storage/storage_error.h"
#include "storage/transaction.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>

namespace {

QString nextConnectionName() {
    static QAtomicInt counter;
    return QStringLiteral("vesk_server_%1").arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

Database::Database(const QString& path) : _name(nextConnectionName()) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _name);
    db.setDatabaseName(path);
    if (!db.open())
        throw StorageError("cannot open database: " + db.lastError().text().toStdString());
    configure();
    migrate();
}

Database::~Database() {
    _statements.clear();
    {
        QSqlDatabase db = connection();
        db.close();
    }
    QSqlDatabase::removeDatabase(_name);
}

void Database::configure() {
    const QSqlDatabase db = connection();
    SqlQuery(db, QStringLiteral("PRAGMA foreign_keys = ON")).exec();
    // WAL lets a crash of the process lose nothing that was committed; ":memory:" simply
    // stays "memory". FULL syncs the log at each commit, so that a power loss cannot take a
    // post that was acknowledged either: posts are committed in batches, one sync each.
    SqlQuery(db, QStringLiteral("PRAGMA journal_mode = WAL")).exec();
    SqlQuery(db, QStringLiteral("PRAGMA synchronous = FULL")).exec();
    // Checkpoints (each with its syncs) every 16 MiB of log rather than every 4 MiB: pages
    // written again and again, the tail of the table and of its indexes, are copied once.
    SqlQuery(db, QStringLiteral("PRAGMA wal_autocheckpoint = 4096")).exec();
    SqlQuery(db, QStringLiteral("PRAGMA busy_timeout = 5000")).exec();
}

std::shared_ptr<QSqlQuery> Database::statement(const QString& sql) {
    auto& cached = _statements[sql];
    if (!cached)
        cached = SqlQuery::prepare(connection(), sql);
    if (cached.use_count() == 1)
        return cached;
    return SqlQuery::prepare(connection(), sql); // the cached one is busy: nested use
}

int Database::schemaVersion() const {
    SqlQuery q(connection(), QStringLiteral("SELECT version FROM schema_version"));
    q.exec();
    return q.next() ? int(q.integer(0)) : 0;
}

void Database::migrate() {
    const QSqlDatabase db = connection();
    SqlQuery(db, QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER "
                                "NOT NULL)"))
        .exec();
    const auto& migrations = schemaMigrations();
    int version = schemaVersion();
    if (version > int(migrations.size()))
        throw StorageError("the database was written by a newer server");
    while (version < int(migrations.size())) {
        Transaction tx(db);
        for (const QString& statement : migrations[size_t(version)])
            SqlQuery(db, statement).exec();
        SqlQuery(db, QStringLiteral("DELETE FROM schema_version")).exec();
        SqlQuery(db, QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"))
            .bind(version + 1)
            .exec();
        tx.commit();
        ++version;
    }
}
