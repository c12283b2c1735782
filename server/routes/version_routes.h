#pragma once

#include "http/router.h"

#include <QString>

// GET /api/version, open to everyone: the latest client version and its package address.
class VersionRoutes {
public:
    VersionRoutes(QString clientVersion, QString packageUrl)
        : _clientVersion(std::move(clientVersion)), _packageUrl(std::move(packageUrl)) {}

    void addTo(Router& router);

    // The package this server serves itself, named when no address was given.
    static QString ownPackagePath() { return QStringLiteral("/packages/vesk_messenger.zip"); }
    void setPackageUrl(QString url) { _packageUrl = std::move(url); }

private:
    QString _clientVersion;
    QString _packageUrl; // empty: no package on offer
};
