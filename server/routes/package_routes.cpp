/*
 * Serves files from one directory in two steps: resolve() turns the requested path into a
 * canonical one or refuses it with an empty string, and serve() answers with headers and a reader
 * that hands out the body in parts. GET and HEAD share the handler, so their headers are worked
 * out by the same code.
 */
#include "routes/package_routes.h"

#include "http/api_error.h"
#include "routes/byte_range.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

void PackageRoutes::addTo(Router& router) {
    router.add(QStringLiteral("GET"), QStringLiteral("/packages/*"), Access::Public,
               [this](const RequestContext& ctx) { return serve(ctx); });
    router.add(QStringLiteral("HEAD"), QStringLiteral("/packages/*"), Access::Public,
               [this](const RequestContext& ctx) { return serve(ctx); });
}

QString PackageRoutes::resolve(const QString& relativePath) const {
    if (_directory.isEmpty())
        return {};
    // An absolute path such as "/etc/x" splits into an empty first segment and is refused here, as
    // is "a//b".
    for (const QString& segment : relativePath.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..") ||
            segment.contains(QLatin1Char('\\')) || segment.contains(QChar(0))) {
            return {};
        }
    }
    const QString root = QFileInfo(_directory).canonicalFilePath();
    // The canonical path is empty when the directory does not exist.
    if (root.isEmpty())
        return {};
    // Canonical paths resolve symlinks, so a link pointing outside fails the prefix test.
    const QFileInfo file(root + QLatin1Char('/') + relativePath);
    const QString real = file.canonicalFilePath();
    // The slash after the root matters: with root "/srv/packages", the path "/srv/packages-old/x"
    // would pass a bare prefix test.
    if (real.isEmpty() || !real.startsWith(root + QLatin1Char('/')) || !QFileInfo(real).isFile())
        return {};
    return real;
}

HttpResponse PackageRoutes::serve(const RequestContext& ctx) const {
    const QString path = resolve(ctx.params.value(0));
    auto file = std::make_shared<QFile>(path);
    // A refused path and a file that can't be opened get the same 404.
    if (path.isEmpty() || !file->open(QIODevice::ReadOnly))
        throw ApiError::notFound(QStringLiteral("Файл не найден."));
    const qint64 size = file->size();
    const ByteRange range = ByteRange::parse(ctx.request.range, size);
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        HttpResponse refusal =
            HttpResponse::error(416, QStringLiteral("Запрошенная часть файла за его концом."));
        refusal.headers = {{"Content-Range", "bytes */" + QByteArray::number(size)}};
        return refusal;
    }
    HttpResponse response;
    response.contentType = path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)
                               ? QByteArray("application/zip")
                               : QByteArray("application/octet-stream");
    response.headers = {{"Accept-Ranges", "bytes"}};
    if (range.kind == ByteRange::Kind::Part) {
        response.status = 206;
        response.headers.append({"Content-Range", "bytes " + QByteArray::number(range.first) + '-' +
                                                      QByteArray::number(range.last) + '/' +
                                                      QByteArray::number(size)});
    }
    // Set before the early return, so that a HEAD answer states the length GET would send.
    response.length = range.length();
    if (ctx.request.method == QLatin1String("HEAD") || response.length == 0)
        return response;
    // Read a part at a time as the client takes it, never the whole file at once.
    if (!file->seek(range.first))
        throw ApiError::notFound(QStringLiteral("Файл не найден."));
    // The lambda shares ownership of the open file, which must outlive this call, and counts down
    // what is left. A length of 150000 goes out as 65536, 65536 and 18928 bytes, and the last call
    // returns false.
    response.parts = [file, left = response.length](QByteArray& out) mutable {
        const QByteArray part = file->read(qMin<qint64>(left, kPartBytes));
        // The length is already announced, so a file that ends early can't be finished properly;
        // without the throw, `left` would stay above zero and the reader would keep asking for
        // more.
        if (part.isEmpty())
            throw std::runtime_error("package file shrank while it was sent");
        left -= part.size();
        out += part;
        return left > 0;
    };
    return response;
}
