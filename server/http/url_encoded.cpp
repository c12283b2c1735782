/*
 * Splits url-encoded text into decoded key and value pairs, keeping their order and duplicates,
 * and looks up the first value of a key.
 */
#include "http/url_encoded.h"

#include "http/api_error.h"

#include <QUrl>

namespace {

QString decodeComponent(QByteArray part) {
    // Before the percent decoding, or an encoded plus would turn into a space: "a%2Bb+c" gives
    // "a+b c".
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

} // namespace

UrlEncodedPairs parseUrlEncoded(const QByteArray& text) {
    UrlEncodedPairs pairs;
    for (const QByteArray& item : text.split('&')) {
        if (item.isEmpty())
            continue;
        // Split at the first "=" and before decoding: "a=b=c" has the value "b=c", and a bare "a"
        // an empty one, which differs from a missing key.
        const qsizetype eq = item.indexOf('=');
        const QByteArray key = eq < 0 ? item : item.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : item.mid(eq + 1);
        pairs.append({decodeComponent(key), decodeComponent(value)});
    }
    return pairs;
}

std::optional<QString> urlEncodedValue(const UrlEncodedPairs& pairs, const QString& key) {
    for (const auto& [k, v] : pairs) {
        if (k != key)
            continue;
        // Never stored, nor looked up: see the JSON readers.
        if (v.contains(QChar(0)))
            throw ApiError::badRequest(
                QStringLiteral("Параметр «%1» не может содержать нулевой символ.").arg(key));
        return v;
    }
    return std::nullopt;
}
