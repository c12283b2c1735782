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
#include <memory>

namespace {

constexpr int kCacheKiB = 96 * 1024;
constexpr int kTransferTimeoutMs = 15000;
constexpr int kDecoderThreads = 2;
// The longest data: address whose content can fit the byte budget (Base64 takes 4
// characters for 3 bytes), with room for its media type.
constexpr qsizetype kMaxDataUrlChars = (AvatarLoader::kMaxPictureBytes + 2) / 3 * 4 + 256;

bool isNetworkAddress(const QString& url) {
    const QString scheme = QUrl(url).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

DecodedAvatar refused() {
    return {DecodedAvatar::Outcome::Refused, {}};
}

} // namespace

DecodedAvatar decodeAvatarPicture(const QByteArray& bytes) {
    if (bytes.size() > AvatarLoader::kMaxPictureBytes)
        return refused();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    pinImageFormat(reader);
    reader.setAutoTransform(true);
    // The header tells the size: a picture of a billion pixels compresses to a few
    // megabytes, and decoding it would take seconds.
    const QSize full = reader.size();
    if (!full.isValid())
        return {};
    if (qint64(full.width()) * full.height() > AvatarLoader::kMaxPicturePixels)
        return refused();
    const int side = AvatarLoader::kPictureSide;
    if (full.width() > side * 2 || full.height() > side * 2)
        reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect square((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    return {DecodedAvatar::Outcome::Picture,
            image.copy(square).convertToFormat(QImage::Format_ARGB32_Premultiplied)};
}

DecodedAvatar decodeAvatarDataUrl(const QString& url) {
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    if (comma < 0 || url.size() > kMaxDataUrlChars)
        return refused();
    const auto decoded = QByteArray::fromBase64Encoding(
        QStringView(url).mid(comma + 1).toLatin1(),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return refused();
    return decodeAvatarPicture(*decoded);
}

AvatarLoader::AvatarLoader(QObject* parent) : QObject(parent) {
    _images.setMaxCost(kCacheKiB);
    _decoders.setMaxThreadCount(kDecoderThreads);
}

AvatarLoader::Picture AvatarLoader::picture(const QString& url) {
    // Checked before any look-up: hashing an address of many megabytes on every paint
    // would cost as much as the picture it cannot be.
    const bool isData = url.startsWith(QLatin1String("data:"));
    if (url.isEmpty() || (isData && url.size() > kMaxDataUrlChars) || _noPicture.contains(url))
        return {};
    if (const QImage* image = _images.object(url))
        return {State::Ready, *image};
    if (_loading.contains(url))
        return {State::Loading, {}};
    if (_failed.contains(url))
        return {State::Failed, {}};
    if (!isData && !isNetworkAddress(url)) {
        // Never read local files or other schemes on behalf of an address from the service.
        _noPicture.insert(url);
        return {};
    }
    _loading.insert(url);
    if (isData)
        _decodeDataUrl(url);
    else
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

void AvatarLoader::_settle(const QString& url, const DecodedAvatar& decoded) {
    _loading.remove(url);
    switch (decoded.outcome) {
    case DecodedAvatar::Outcome::Picture:
        _images.insert(url, new QImage(decoded.image), int(decoded.image.sizeInBytes() / 1024) + 1);
        break;
    case DecodedAvatar::Outcome::Refused:
        _noPicture.insert(url);
        break;
    case DecodedAvatar::Outcome::Undecodable:
        _failed.insert(url);
        break;
    }
    Q_EMIT finished(url);
}

QCoro::Task<void> AvatarLoader::_decodeDataUrl(QString url) {
    const QPointer<AvatarLoader> self(this);
    // A named future, not a temporary in the co_await (docs/coroutines.md).
    QFuture<DecodedAvatar> decoding = QtConcurrent::run(&_decoders, decodeAvatarDataUrl, url);
    const DecodedAvatar decoded = co_await decoding;
    if (self)
        _settle(url, decoded);
}

QCoro::Task<void> AvatarLoader::_fetch(QString url) {
    QNetworkRequest request = web::request(QUrl(url));
    // Stalled, not slow: a picture that keeps arriving may take its time.
    request.setTransferTimeout(kTransferTimeoutMs);
    // Made on the first network picture: the root owns the loader from start-up, and the
    // login screen shows no avatar.
    if (!_nam)
        _nam = web::newManager(this, web::Redirects::NoLessSafe);
    const web::Reply reply(_nam->get(request));
    // A picture over the byte budget is not read to its end, and never decoded.
    QNetworkReply* const running = reply.get();
    const auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(running, &QNetworkReply::downloadProgress, running,
                     [running, tooLarge](qint64 received, qint64 announced) {
                         if (received > AvatarLoader::kMaxPictureBytes ||
                             announced > AvatarLoader::kMaxPictureBytes) {
                             *tooLarge = true;
                             running->abort();
                         }
                     });
    const QPointer<AvatarLoader> self(this);
    co_await web::finished(reply.get());
    if (!self)
        co_return;
    const bool ok = reply->error() == QNetworkReply::NoError;
    const QByteArray bytes = ok ? reply->readAll() : QByteArray();
    // A failed transfer may succeed later: it counts as failed, not refused.
    DecodedAvatar decoded = *tooLarge ? refused() : DecodedAvatar{};
    if (ok) {
        QFuture<DecodedAvatar> decoding = QtConcurrent::run(&_decoders, decodeAvatarPicture, bytes);
        decoded = co_await decoding;
    }
    if (self)
        _settle(url, decoded);
}
