#pragma once

#include "http/router.h"

#include <QString>

// GET /api/version, open to everyone: the latest client version and its package address.
class VersionRoutes {
public:
    VersionRoutes(QString clientVersion, QString packageUrl)
        : _clientVersion(std::move(clientVersion)), _packageUrl(std::move(packageUrl)) {}

    void addTo(Router& router);

private:
    QString _clientVersion;
    QString _packageUrl; // empty: no package on offer
};
