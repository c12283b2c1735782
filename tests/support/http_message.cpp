/*
 * Turns raw request bytes into a head with method, target, version and headers, and supplies the
 * small HTTP rules needed to answer it. The functions keep no state: a caller passes the bytes
 * gathered so far, tries again while the result is Incomplete, and uses the head only when it is
 * Complete. Target splitting and query decoding are separate steps, so the raw text stays
 * available beside the decoded form.
 */
#include "http_message.h"

#include <QUrl>

namespace fake_http {

// Joins repeated headers with ", " in the order sent. The name must be lower case, as the parser
// stores it; an absent header gives an empty result.
QByteArray RequestHead::header(const QByteArray& lowerName) const {
    QList<QByteArray> values;
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            values << value;
    return values.join(", ");
}

// Compares whole list items, so "keep-alive, Upgrade" contains "upgrade" but not "up". Only the
// header's value is lower-cased, so the token must be passed in lower case.
bool RequestHead::hasToken(const QByteArray& lowerName, const QByteArray& token) const {
    const QList<QByteArray> parts = header(lowerName).toLower().split(',');
    for (const QByteArray& part : parts)
        if (part.trimmed() == token)
            return true;
    return false;
}

ParseResult parseRequestHead(const QByteArray& data, RequestHead& head) {
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return data.size() >= maxHeadBytes ? ParseResult::Invalid : ParseResult::Incomplete;
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() removes
    // below.
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty() ||
        !requestLine[2].startsWith("HTTP/1."))
        return ParseResult::Invalid;
    // Clears what an earlier parse left. A bad header line further down can still leave the head
    // half filled.
    head = {};
    head.method = requestLine[0];
    head.target = requestLine[1];
    head.version = requestLine[2];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Rejects a line with no colon or with an empty name. Only the first colon separates, so
        // "Host: localhost:80" keeps "localhost:80" as its value.
        if (colon <= 0)
            return ParseResult::Invalid;
        head.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    // Adds the four bytes of the blank-line marker: "GET / HTTP/1.1" ends at 14, so its head is 18
    // bytes long.
    head.length = end + 4;
    return ParseResult::Complete;
}

void splitTarget(const QByteArray& target, QByteArray& rawPath, QByteArray& rawQuery) {
    QByteArray rest = target;
    if (const qsizetype scheme = rest.indexOf("://"); scheme > 0 && !rest.startsWith('/')) {
        const qsizetype slash = rest.indexOf('/', scheme + 3);
        rest = slash < 0 ? QByteArray("/") : rest.mid(slash);
    }
    if (const qsizetype hash = rest.indexOf('#'); hash >= 0)
        rest.truncate(hash);
    const qsizetype question = rest.indexOf('?');
    rawPath = question < 0 ? rest : rest.left(question);
    rawQuery = question < 0 ? QByteArray() : rest.mid(question + 1);
}

QString decodeFormComponent(QByteArray raw) {
    // Must happen before percent-decoding: "a+b%2Bc" becomes "a b+c", while the other order would
    // turn the encoded plus into a space as well.
    raw.replace('+', ' ');
    return QUrl::fromPercentEncoding(raw);
}

// Splits first and decodes afterwards, so an encoded "&" or "=" stays inside its value. "a=1&&b"
// gives a with "1" and b with a null string; "k=a=b" gives k with "a=b".
QList<QPair<QString, QString>> decodeQuery(const QByteArray& rawQuery) {
    QList<QPair<QString, QString>> result;
    const QList<QByteArray> pairs = rawQuery.split('&');
    for (const QByteArray& pair : pairs) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            result.append({decodeFormComponent(pair), QString()});
        else
            result.append(
                {decodeFormComponent(pair.left(eq)), decodeFormComponent(pair.mid(eq + 1))});
    }
    return result;
}

// Codes not listed fall back to their hundreds class, so 418 gives "Client Error"; a code outside
// 100 to 499 ends as "Server Error".
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        break;
    }
    // Some clients reject an empty reason phrase, so unusual codes still get one.
    switch (status / 100) {
    case 1:
        return "Informational";
    case 2:
        return "Success";
    case 3:
        return "Redirection";
    case 4:
        return "Client Error";
    default:
        return "Server Error";
    }
}

// respond() relies on this to leave out both the body and the default content type, even when the
// script supplies a body.
bool statusForbidsBody(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

} // namespace fake_http
