/*
 * Turns a base64 data: address into picture bytes, a type and a digest. The checks narrow step by
 * step: address form, base64 marker, decoding, then the leading bytes, and each failure ends in
 * the same refusal.
 */
#include "routes/avatar_image.h"

#include "http/api_error.h"

#include <QCryptographicHash>

namespace {

[[noreturn]] void refuse() {
    throw ApiError::badRequest(
        QStringLiteral("Аватар должен быть картинкой PNG, JPEG, WebP или GIF."));
}

} // namespace

std::optional<QByteArray> AvatarImage::sniff(const QByteArray& bytes) {
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArray("image/png");
    if (bytes.startsWith("\xff\xd8\xff"))
        return QByteArray("image/jpeg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QByteArray("image/gif");
    // RIFF is a container shared with other formats such as WAV, so bytes 8 to 11 must also name
    // WEBP; bytes 4 to 7 hold a length.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QByteArray("image/webp");
    return std::nullopt;
}

AvatarImage AvatarImage::fromDataUrl(const QString& url) {
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    if (!url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) || comma < 0)
        refuse();
    // For "data:image/png;base64,AAAA" the comma is at 21, so the header is the 16 characters
    // "image/png;base64".
    const QString header = url.mid(5, comma - 5);
    if (!header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive))
        refuse();
    const auto decoded = QByteArray::fromBase64Encoding(url.mid(comma + 1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        refuse();
    const auto type = sniff(decoded.decoded);
    if (!type)
        refuse();
    AvatarImage image;
    image.type = *type;
    image.bytes = decoded.decoded;
    // The first 16 hex digits cover 8 bytes of the hash; equal bytes give an equal digest.
    image.digest = QString::fromLatin1(
        QCryptographicHash::hash(image.bytes, QCryptographicHash::Sha256).toHex().left(16));
    return image;
}
