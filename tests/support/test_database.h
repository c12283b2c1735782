#pragma once

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

// Where a test's server keeps its data: a fresh SQLite file by default, or, with
// VESK_TEST_DATABASE=postgres, a fresh database on the throw-away PostgreSQL cluster that
// scripts/with-postgres (or scripts/test) started. Header-only, like ServerProcess.
namespace test_database {

inline bool postgres() {
    return qEnvironmentVariable("VESK_TEST_DATABASE") == QLatin1String("postgres");
}

inline QString postgresHost() {
    return qEnvironmentVariable("VESK_TEST_POSTGRES_HOST");
}
inline QString postgresUser() {
    return qEnvironmentVariable("VESK_TEST_POSTGRES_USER", QStringLiteral("vesk"));
}
inline QString passwordFile() {
    return qEnvironmentVariable("VESK_TEST_POSTGRES_PASSWORD_FILE");
}

// The cluster's password, empty when it has none.
inline QString password() {
    QFile file(passwordFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

inline QString postgresUrl(const QString& name) {
    return QStringLiteral("postgresql://%1@%2/%3")
        .arg(postgresUser(), QString::fromLatin1(QUrl::toPercentEncoding(postgresHost())), name);
}

// Runs one statement with psql on the cluster's maintenance database; false on failure.
inline bool runOnCluster(const QString& sql, QByteArray* output = nullptr) {
    if (postgresHost().isEmpty() || password().isEmpty()) {
        qWarning("no throw-away PostgreSQL: run through scripts/with-postgres or scripts/test");
        return false;
    }
    QProcess psql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), password());
    psql.setProcessEnvironment(env);
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-At"),
                QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
                postgresHost(), QStringLiteral("-U"), postgresUser(), QStringLiteral("-d"),
                QStringLiteral("postgres"), QStringLiteral("-c"), sql});
    if (!psql.waitForFinished(60000) || psql.exitCode() != 0) {
        qWarning("psql failed: %s", psql.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = psql.readAllStandardOutput();
    return true;
}

// A new empty database; its name, empty on failure.
inline QString createPostgres() {
    static QAtomicInt counter;
    const QString name = QStringLiteral("vesk_test_%1_%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(counter.fetchAndAddRelaxed(1));
    return runOnCluster(QStringLiteral("CREATE DATABASE %1").arg(name)) ? name : QString();
}

inline void dropPostgres(const QString& name) {
    runOnCluster(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
}

} // namespace test_database
