/*
 * Percent-encodes text for URLs and form bodies. A single loop over the UTF-8 bytes does the work,
 * steered by a test for the bytes to keep and by how a space is written. Lists of pairs have each
 * key and value encoded before joining, so an "&" or "=" inside the data cannot pass for a
 * separator.
 */
#include "utils/url_encoding.h"

#include <QStringList>

namespace {

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

template <typename KeepFn> QString percentEncode(QStringView text, KeepFn keep, bool spaceAsPlus) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        // Unsigned, so that a byte such as 0xD0 shifts to index 13 and not to a negative one where
        // char is signed.
        const auto byte = static_cast<unsigned char>(c);
        if (keep(c)) {
            out += QLatin1Char(c);
        } else if (spaceAsPlus && c == ' ') {
            out += QLatin1Char('+');
        } else {
            out += QLatin1Char('%');
            // The high four bits come first: a slash, 0x2F, gives 2 and then F, so "%2F".
            out += QLatin1Char(hex[byte >> 4]);
            out += QLatin1Char(hex[byte & 0x0F]);
        }
    }
    return out;
}

QString joinPairs(const QList<QPair<QString, QString>>& items, bool keepEmptyEquals) {
    QStringList parts;
    parts.reserve(items.size());
    for (const auto& [key, value] : items) {
        QString part = encodeQueryComponent(key);
        // A key "a" with an empty value becomes "a" in a query and "a=" in a form.
        if (keepEmptyEquals || !value.isEmpty()) {
            part += QLatin1Char('=');
            part += encodeQueryComponent(value);
        }
        parts << part;
    }
    return parts.join(QLatin1Char('&'));
}

} // namespace

QString encodeQueryComponent(QStringView text) {
    return percentEncode(
        text,
        [](char c) {
            return isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' ||
                   c == '*' || c == '\'' || c == '(' || c == ')';
        },
        true);
}

QString encodeQuery(const QList<QPair<QString, QString>>& items) {
    return joinPairs(items, false);
}

QString encodeForm(const QList<QPair<QString, QString>>& fields) {
    return joinPairs(fields, true);
}

QString encodePathSegment(QStringView text) {
    // "." and ".." would be read as relative segments; encode them so they stay data.
    if (text == u"." || text == u"..") {
        // Builds one dot per input character and replaces each, so ".." becomes "%2E%2E"; the
        // general encoder below would keep the dots.
        return QString(text.size(), QLatin1Char('.'))
            .replace(QLatin1String("."), QLatin1String("%2E"));
    }
    return percentEncode(
        text,
        [](char c) { return isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; },
        false);
}
