#include "app/server_options.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>
#include <limits>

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
    const QCommandLineOption emailLimit(
        QStringLiteral("sign-in-limit"),
        QStringLiteral("Failed sign-ins per e-mail and address within the window (default 10)."),
        QStringLiteral("N"));
    const QCommandLineOption addressLimit(
        QStringLiteral("sign-in-address-limit"),
        QStringLiteral("Failed sign-ins per client address within the window (default 100)."),
        QStringLiteral("N"));
    const QCommandLineOption window(
        QStringLiteral("sign-in-window"),
        QStringLiteral("Window of the sign-in limits in seconds (default 900)."),
        QStringLiteral("S"));
    const QCommandLineOption backOff(
        QStringLiteral("sign-in-back-off-ms"),
        QStringLiteral("First wait for an e-mail past its limit, doubling (default 1000)."),
        QStringLiteral("MS"));
    const QCommandLineOption maxBackOff(
        QStringLiteral("sign-in-max-back-off-ms"),
        QStringLiteral("Longest wait for an e-mail past its limit (default 30000)."),
        QStringLiteral("MS"));
    const QCommandLineOption idle(
        QStringLiteral("idle-timeout-ms"),
        QStringLiteral("Drop HTTP connections idle this long (default 60000)."),
        QStringLiteral("MS"));
    const QCommandLineOption origin(
        QStringLiteral("public-origin"),
        QStringLiteral("Origin clients reach this service at, for its avatar addresses "
                       "(default: its own address)."),
        QStringLiteral("URL"));
    const QCommandLineOption head(
        QStringLiteral("head-timeout-ms"),
        QStringLiteral("Longest time for a request's head to arrive (default 10000)."),
        QStringLiteral("MS"));
    const QCommandLineOption body(
        QStringLiteral("body-timeout-ms"),
        QStringLiteral("Longest time for a request's body to arrive (default 60000)."),
        QStringLiteral("MS"));
    const QCommandLineOption maxConnections(
        QStringLiteral("max-connections"),
        QStringLiteral("Open connections at most (default: the descriptor limit less 48)."),
        QStringLiteral("N"));
    parser.addOptions({listen, port, db, version, url, packages, emailLimit, addressLimit, window,
                       backOff, maxBackOff, idle, head, body, maxConnections, origin});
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
    const auto positive = [&](const QCommandLineOption& option, auto* target) {
        if (!parser.isSet(option))
            return true;
        bool ok = false;
        const qint64 value = parser.value(option).toLongLong(&ok);
        if (!ok || value <= 0 || value > std::numeric_limits<int>::max()) {
            *error = QStringLiteral("--%1: not a positive number: %2")
                         .arg(option.names().constFirst(), parser.value(option));
            return false;
        }
        *target = std::remove_reference_t<decltype(*target)>(value);
        return true;
    };
    qint64 windowSeconds = options.signInLimits.windowMs / 1000;
    if (!positive(emailLimit, &options.signInLimits.perEmail) ||
        !positive(addressLimit, &options.signInLimits.perAddress) ||
        !positive(window, &windowSeconds) || !positive(backOff, &options.signInLimits.backOffMs) ||
        !positive(maxBackOff, &options.signInLimits.maxBackOffMs) ||
        !positive(idle, &options.connections.idleMs) ||
        !positive(head, &options.connections.headMs) ||
        !positive(body, &options.connections.bodyMs) ||
        !positive(maxConnections, &options.connections.maxConnections)) {
        return std::nullopt;
    }
    options.signInLimits.windowMs = windowSeconds * 1000;
    options.databasePath = parser.isSet(db) ? parser.value(db) : defaultDatabasePath();
    if (parser.isSet(version))
        options.clientVersion = parser.value(version);
    options.packageUrl = parser.value(url);
    options.packagesDir = parser.value(packages);
    options.publicOrigin = parser.value(origin);
    while (options.publicOrigin.endsWith(QLatin1Char('/')))
        options.publicOrigin.chop(1);
    return options;
}
