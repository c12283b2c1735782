#pragma once

#include "access/sign_in_limiter.h"
#include "http/connection_limits.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>

struct ServerOptions {
    QHostAddress listen = QHostAddress::LocalHost;
    quint16 port = 8787;
    QString databasePath; // ":memory:" keeps nothing
    QString clientVersion = QStringLiteral(VESK_CLIENT_VERSION);
    QString packageUrl;
    QString packagesDir;
    QString publicOrigin; // where clients reach this service; empty: its own address
    SignInLimiter::Limits signInLimits;
    ConnectionLimits connections; // deadlines and the cap on open connections

    static QString defaultDatabasePath(); // in the user's data directory, created on demand

    // Parses the command line; on a fault returns nothing and sets the message.
    static std::optional<ServerOptions> parse(const QStringList& arguments, QString* error);
};
