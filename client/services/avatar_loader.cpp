#include "services/avatar_loader.h"

#include "services/web_reply.h"
#include "utils/image_format.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent>

namespace {

constexpr int kCacheKiB = 96 * 1024;
constexpr qint64 kMaxDownloadBytes = 10 * 1024 * 1024;
constexpr int kTransferTimeoutMs = 15000;

bool isNetworkAddress(const QString& url) {
    const QString scheme = QUrl(url).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

QImage decodeAvatarPicture(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    pinImageFormat(reader);
    reader.setAutoTransform(true);
    const int side = AvatarLoader::kPictureSide;
    const QSize full = reader.size();
    if (full.isValid() && (full.width() > side * 2 || full.height() > side * 2))
        reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect square((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    return image.copy(square).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

AvatarLoader::AvatarLoader(QObject* parent)
    : QObject(parent), _nam(web::newManager(this, web::Redirects::NoLessSafe)) {
    _images.setMaxCost(kCacheKiB);
}

AvatarLoader::Picture AvatarLoader::picture(const QString& url) {
    if (url.isEmpty() || _noPicture.contains(url))
        return {};
    if (const QImage* image = _images.object(url))
        return {State::Ready, *image};
    if (_loading.contains(url))
        return {State::Loading, {}};
    if (_failed.contains(url))
        return {State::Failed, {}};
    if (url.startsWith(QLatin1String("data:")))
        return _decodeDataUrl(url);
    if (!isNetworkAddress(url)) {
        // Never read local files or other schemes on behalf of an address from the service.
        _noPicture.insert(url);
        return {};
    }
    _loading.insert(url);
    _fetch(url);
    return {State::Loading, {}};
}

void AvatarLoader::retryFailed() {
    // A data: address that failed holds the same bytes next time: it stays failed.
    for (auto it = _failed.begin(); it != _failed.end();) {
        if (isNetworkAddress(*it))
            it = _failed.erase(it);
        else
            ++it;
    }
}

AvatarLoader::Picture AvatarLoader::_decodeDataUrl(const QString& url) {
    const QStringList pieces = url.split(QLatin1Char(','));
    const auto decoded =
        pieces.size() < 2 ? QByteArray::FromBase64Result{}
                          : QByteArray::fromBase64Encoding(
                                pieces[1].toLatin1(), QByteArray::Base64Encoding |
                                                          QByteArray::AbortOnBase64DecodingErrors);
    if (pieces.size() < 2 || !decoded) {
        _noPicture.insert(url);
        return {};
    }
    QImage image = decodeAvatarPicture(*decoded);
    if (image.isNull()) {
        _failed.insert(url);
        return {State::Failed, {}};
    }
    _images.insert(url, new QImage(image), int(image.sizeInBytes() / 1024) + 1);
    return {State::Ready, image};
}

QCoro::Task<void> AvatarLoader::_fetch(QString url) {
    QNetworkRequest request = web::request(QUrl(url));
    // Stalled, not slow: a picture that keeps arriving may take its time.
    request.setTransferTimeout(kTransferTimeoutMs);
    const web::Reply reply(_nam->get(request));
    // A picture bigger than any avatar needs is not read to its end.
    QNetworkReply* const running = reply.get();
    QObject::connect(running, &QNetworkReply::downloadProgress, running,
                     [running](qint64 received) {
                         if (received > kMaxDownloadBytes)
                             running->abort();
                     });
    co_await web::finished(reply.get());
    const bool ok = reply->error() == QNetworkReply::NoError;
    const QByteArray bytes = ok ? reply->readAll() : QByteArray();

    QImage image;
    if (ok)
        image = co_await QtConcurrent::run(decodeAvatarPicture, bytes);
    _loading.remove(url);
    if (image.isNull())
        _failed.insert(url);
    else
        _images.insert(url, new QImage(image), int(image.sizeInBytes() / 1024) + 1);
    Q_EMIT finished(url);
}
