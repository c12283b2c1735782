#include "routes/package_routes.h"

#include "http/api_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void PackageRoutes::addTo(Router& router) {
    router.add(QStringLiteral("GET"), QStringLiteral("/packages/*"), Access::Public,
               [this](const RequestContext& ctx) { return serve(ctx); });
}

QString PackageRoutes::resolve(const QString& relativePath) const {
    if (_directory.isEmpty())
        return {};
    for (const QString& segment : relativePath.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..") ||
            segment.contains(QLatin1Char('\\')) || segment.contains(QChar(0))) {
            return {};
        }
    }
    const QString root = QFileInfo(_directory).canonicalFilePath();
    if (root.isEmpty())
        return {};
    // Canonical paths resolve symlinks, so a link pointing outside fails the prefix test.
    const QFileInfo file(root + QLatin1Char('/') + relativePath);
    const QString real = file.canonicalFilePath();
    if (real.isEmpty() || !real.startsWith(root + QLatin1Char('/')) || !QFileInfo(real).isFile())
        return {};
    return real;
}

HttpResponse PackageRoutes::serve(const RequestContext& ctx) const {
    const QString path = resolve(ctx.params.value(0));
    auto file = std::make_unique<QFile>(path);
    if (path.isEmpty() || !file->open(QIODevice::ReadOnly))
        throw ApiError::notFound(QStringLiteral("Файл не найден."));
    HttpResponse response;
    response.contentType = path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)
                               ? QByteArray("application/zip")
                               : QByteArray("application/octet-stream");
    response.stream = std::move(file);
    return response;
}
