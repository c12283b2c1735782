/*
 * Turns the command line into a ServerOptions value that starts from the struct's defaults and
 * takes over only what passes its check. parse() declares and registers the options, lets Qt split
 * the arguments, then converts the values one after another. The first fault ends it with a
 * message in the caller's string and no value, so a half-filled result never gets out. The
 * database location is settled before the password, because assigning the location replaces the
 * whole database struct.
 */
#include "app/server_options.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <limits>

// Makes the directory as well as the path, because SQLite creates a missing file but not a missing
// directory. parse() calls this only when --db is absent, so a server pointed at another database
// creates nothing here.
QString ServerOptions::defaultDatabasePath() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/vesk.sqlite");
}

// The first argument has to be the program's name, as in QCoreApplication::arguments(), since Qt's
// parser skips it. `error` must point to a string: the failing branches write to it without a null
// check.
std::optional<ServerOptions> ServerOptions::parse(const QStringList& arguments, QString* error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reference service of the messenger."));
    parser.addHelpOption();
    // The third argument, the value's name, is what makes an option take a value; without it Qt
    // would treat the option as a plain switch. The objects stay in scope because the lookups
    // below use them instead of repeating the names.
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                    QStringLiteral("ADDR"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port (default 8787; 0 picks a free one)."),
                                  QStringLiteral("N"));
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("SQLite database file, :memory:, or "
                                               "postgresql://user@host:port/name."),
                                QStringLiteral("PATH"));
    const QCommandLineOption passwordFile(
        QStringLiteral("db-password-file"),
        QStringLiteral("File holding the PostgreSQL password (else VESK_DB_PASSWORD, else "
                       "libpq's PGPASSFILE)."),
        QStringLiteral("FILE"));
    const QCommandLineOption proxy(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("Address or network (ADDR/BITS) of a proxy whose X-Forwarded-For is "
                       "believed; may be repeated."),
        QStringLiteral("ADDR"));
    const QCommandLineOption ping(
        QStringLiteral("ping-interval-ms"),
        QStringLiteral("Ping realtime connections silent this long (default 20000)."),
        QStringLiteral("MS"));
    const QCommandLineOption sessionCheck(
        QStringLiteral("session-check-ms"),
        QStringLiteral("On PostgreSQL: how soon a sign-out elsewhere is seen (default 500)."),
        QStringLiteral("MS"));
    const QCommandLineOption listenRetry(
        QStringLiteral("listen-retry-ms"),
        QStringLiteral("On PostgreSQL: the first wait before listening again after a loss "
                       "(default 100)."),
        QStringLiteral("MS"));
    const QCommandLineOption eventSweep(
        QStringLiteral("event-sweep-ms"),
        QStringLiteral("On PostgreSQL: how often every followed log is read again, in case a "
                       "notice was lost (default 5000)."),
        QStringLiteral("MS"));
    const QCommandLineOption heartbeat(
        QStringLiteral("heartbeat-ms"),
        QStringLiteral("On PostgreSQL: how often the instance says it is alive; one silent "
                       "for five of these has its voice members taken out (default 1000)."),
        QStringLiteral("MS"));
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
    // Registration has to come before parse(), which fails on an option it doesn't know. A new
    // option needs a place in this list as well as a declaration above.
    parser.addOptions({listen,      port,         db,           version, url,
                       packages,    emailLimit,   addressLimit, window,  backOff,
                       maxBackOff,  idle,         head,         body,    maxConnections,
                       origin,      passwordFile, proxy,        ping,    sessionCheck,
                       listenRetry, eventSweep,   heartbeat});
    // parse() hands a fault back to the caller, where Qt's process() would print it and end the
    // program. The price is that --help has to be handled by hand below.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    // showHelp() ends the process with exit code 0, so nothing after it runs. It comes before the
    // value checks, so --help together with a bad port still shows the help.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    ServerOptions options;
    // Only a literal IPv4 or IPv6 address is accepted; a host name such as localhost is refused,
    // as no lookup is made. Without the option the default, loopback, stays.
    if (parser.isSet(listen) && !options.listen.setAddress(parser.value(listen))) {
        *error = QStringLiteral("--listen: not an IP address: %1").arg(parser.value(listen));
        return std::nullopt;
    }
    if (parser.isSet(port)) {
        bool ok = false;
        const uint value = parser.value(port).toUInt(&ok);
        // Zero passes here, unlike in the helper below, because it asks for a free port. The upper
        // bound guards the cast: 65536 would wrap to 0 in a quint16 and silently mean "any port".
        // A negative number already fails in toUInt().
        if (!ok || value > 65535) {
            *error = QStringLiteral("--port: not a port number: %1").arg(parser.value(port));
            return std::nullopt;
        }
        options.port = quint16(value);
    }
    // Answers true for an option that wasn't given and leaves the target at its default; the
    // target is written only after all checks. The pointer is `auto` so that int fields and the
    // qint64 windowSeconds can share the code.
    const auto positive = [&](const QCommandLineOption& option, auto* target) {
        if (!parser.isSet(option))
            return true;
        bool ok = false;
        // Read as 64 bits so that a number too large for an int is still seen as such: 3000000000
        // converts, then fails against 2147483647. Text such as "20s" fails the conversion itself.
        const qint64 value = parser.value(option).toLongLong(&ok);
        if (!ok || value <= 0 || value > std::numeric_limits<int>::max()) {
            *error = QStringLiteral("--%1: not a positive number: %2")
                         .arg(option.names().constFirst(), parser.value(option));
            return false;
        }
        *target = std::remove_reference_t<decltype(*target)>(value);
        return true;
    };
    // The option counts in seconds but the limit is kept in milliseconds, so the default is
    // converted here and back after the checks. With --sign-in-window 60 the limit becomes 60000.
    qint64 windowSeconds = options.signInLimits.windowMs / 1000;
    // The chain stops at the first failure, so the message names the first bad option in this
    // order, not in the order of the command line.
    if (!positive(emailLimit, &options.signInLimits.perEmail) ||
        !positive(addressLimit, &options.signInLimits.perAddress) ||
        !positive(window, &windowSeconds) || !positive(backOff, &options.signInLimits.backOffMs) ||
        !positive(maxBackOff, &options.signInLimits.maxBackOffMs) ||
        !positive(idle, &options.connections.idleMs) ||
        !positive(head, &options.connections.headMs) ||
        !positive(body, &options.connections.bodyMs) ||
        !positive(maxConnections, &options.connections.maxConnections) ||
        !positive(ping, &options.pingIntervalMs) ||
        !positive(sessionCheck, &options.sessionCheckMs) ||
        !positive(listenRetry, &options.listenRetryMs) ||
        !positive(eventSweep, &options.eventSweepMs) ||
        !positive(heartbeat, &options.heartbeatMs)) {
        return std::nullopt;
    }
    // Can't overflow when the option was given: the helper caps the seconds at the int maximum,
    // and the product is formed in 64 bits.
    options.signInLimits.windowMs = windowSeconds * 1000;
    // The same error pointer is passed on, so the return below adds no message of its own.
    const auto location =
        DatabaseLocation::parse(parser.isSet(db) ? parser.value(db) : defaultDatabasePath(), error);
    if (!location)
        return std::nullopt;
    options.database = *location;
    // A given file wins over the environment variable, which is then not looked at. This has to
    // follow the assignment above, which would otherwise overwrite the password.
    if (parser.isSet(passwordFile)) {
        QFile file(parser.value(passwordFile));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("--db-password-file: cannot read %1").arg(file.fileName());
            return std::nullopt;
        }
        // The first line; the line break an editor adds is no part of it.
        options.database.password = QString::fromUtf8(file.readLine()).remove(QLatin1Char('\n'));
        // Covers files with Windows line ends: "abc\r\n" becomes "abc". Both removals take out
        // every occurrence, not just the last.
        options.database.password.remove(QLatin1Char('\r'));
    } else {
        // An unset variable gives an empty password, the case the option's text leaves to libpq's
        // PGPASSFILE.
        options.database.password = qEnvironmentVariable("VESK_DB_PASSWORD");
    }
    // values() gives every occurrence of the option, where value() would give only the last.
    // Without the option the list is empty and no proxy is added.
    for (const QString& value : parser.values(proxy)) {
        if (!options.proxies.add(value)) {
            *error = QStringLiteral("--trusted-proxy: not an address or network: %1").arg(value);
            return std::nullopt;
        }
    }
    // Guarded because value() is empty for an option not given, and that would wipe out the
    // built-in version.
    if (parser.isSet(version))
        options.clientVersion = parser.value(version);
    // These three need no guard: an option not given yields an empty string, which is also the
    // fields' default.
    options.packageUrl = parser.value(url);
    options.packagesDir = parser.value(packages);
    options.publicOrigin = parser.value(origin);
    // A loop, since several slashes may end the value: "host//" becomes "host". A value of slashes
    // alone ends up empty, which means the service's own address.
    while (options.publicOrigin.endsWith(QLatin1Char('/')))
        options.publicOrigin.chop(1);
    return options;
}
