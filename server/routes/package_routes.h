#pragma once

#include "http/router.h"

#include <QString>

// GET /packages/<file>: update archives and their signatures, read-only, never a file
// outside the packages directory (no "..", no absolute paths, no symlinks leading out).
// Files are sent a part at a time as the client reads them; HEAD and one Range are
// answered, so that a download can resume.
class PackageRoutes {
public:
    explicit PackageRoutes(QString directory) : _directory(std::move(directory)) {}

    void addTo(Router& router);

private:
    static constexpr qint64 kPartBytes = 64 * 1024;

    HttpResponse serve(const RequestContext& ctx) const;
    QString resolve(const QString& relativePath) const; // empty when refused

    QString _directory; // empty: nothing is served
};
