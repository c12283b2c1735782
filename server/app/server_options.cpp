#include "app/server_options.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

QString ServerOptions::defaultDatabasePath() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/vesk.sqlite");
}

std::optional<ServerOptions> ServerOptions::parse(const QStringList& arguments, QString* error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reference service of the messenger."));
    parser.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                    QStringLiteral("ADDR"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port (default 8787; 0 picks a free one)."),
                                  QStringLiteral("N"));
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("SQLite database file, or :memory:."),
                                QStringLiteral("PATH"));
    const QCommandLineOption version(QStringLiteral("client-version"),
                                     QStringLiteral("Latest client version to announce."),
                                     QStringLiteral("V"));
    const QCommandLineOption url(
        QStringLiteral("package-url"),
        QStringLiteral("Address of the latest client package "
                       "(default: this server's /packages/vesk_messenger.zip)."),
        QStringLiteral("URL"));
    const QCommandLineOption packages(QStringLiteral("packages"),
                                      QStringLiteral("Directory served read-only at /packages/."),
                                      QStringLiteral("DIR"));
    parser.addOptions({listen, port, db, version, url, packages});
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    ServerOptions options;
    if (parser.isSet(listen) && !options.listen.setAddress(parser.value(listen))) {
        *error = QStringLiteral("--listen: not an IP address: %1").arg(parser.value(listen));
        return std::nullopt;
    }
    if (parser.isSet(port)) {
        bool ok = false;
        const uint value = parser.value(port).toUInt(&ok);
        if (!ok || value > 65535) {
            *error = QStringLiteral("--port: not a port number: %1").arg(parser.value(port));
            return std::nullopt;
        }
        options.port = quint16(value);
    }
    options.databasePath = parser.isSet(db) ? parser.value(db) : defaultDatabasePath();
    if (parser.isSet(version))
        options.clientVersion = parser.value(version);
    options.packageUrl = parser.value(url);
    options.packagesDir = parser.value(packages);
    return options;
}
