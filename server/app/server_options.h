#pragma once

#include "access/sign_in_limiter.h"
#include "http/connection_limits.h"
#include "http/trusted_proxies.h"
#include "storage/database_location.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>

struct ServerOptions {
    QHostAddress listen = QHostAddress::LocalHost;
    quint16 port = 8787;
    DatabaseLocation database; // SQLite by default; ":memory:" keeps nothing
    QString clientVersion = QStringLiteral(VESK_CLIENT_VERSION);
    QString packageUrl;
    QString packagesDir;
    QString publicOrigin; // where clients reach this service; empty: its own address
    SignInLimiter::Limits signInLimits;
    ConnectionLimits connections; // deadlines and the cap on open connections
    TrustedProxies proxies;       // whose forwarded client addresses are believed
    int pingIntervalMs = 20000;   // realtime connections silent this long are pinged
    // With a database shared by instances: how stale a session may be believed at most.
    int sessionCheckMs = 500;
    // With a database shared by instances: the first wait before listening again.
    int listenRetryMs = 100;
    // With a database shared by instances: how late a lost notice can make an event.
    int eventSweepMs = 5000;
    // With a database shared by instances: how often each says it is alive.
    int heartbeatMs = 1000;

    static QString defaultDatabasePath(); // in the user's data directory, created on demand

    // Parses the command line; on a fault returns nothing and sets the message.
    static std::optional<ServerOptions> parse(const QStringList& arguments, QString* error);
};
