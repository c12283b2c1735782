#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Minimal HTTP/1.1 request-head parsing and response framing for the test fixture.
namespace fake_http {

struct RequestHead {
    QByteArray method;
    QByteArray target;                            // request target as sent
    QByteArray version;                           // "HTTP/1.1"
    QList<QPair<QByteArray, QByteArray>> headers; // lower-cased names, in order
    qsizetype length = 0;                         // bytes of the head, blank line included

    QByteArray header(const QByteArray& lowerName) const;
    bool hasToken(const QByteArray& lowerName, const QByteArray& token) const;
};

// A head longer than this is refused.
constexpr qsizetype maxHeadBytes = 64 * 1024;

enum class ParseResult { Incomplete, Complete, Invalid };

// Parses the head at the start of data; the body (if any) follows at head.length.
ParseResult parseRequestHead(const QByteArray& data, RequestHead& head);

// Splits an origin-form or absolute-form target into raw path and raw query (no '?').
void splitTarget(const QByteArray& target, QByteArray& rawPath, QByteArray& rawQuery);

// Form-urlencoded rules: '&' separates pairs, '+' is a space, %XX is UTF-8.
QString decodeFormComponent(QByteArray raw);
QList<QPair<QString, QString>> decodeQuery(const QByteArray& rawQuery);

QByteArray reasonPhrase(int status);
// Status codes whose responses never carry a body.
bool statusForbidsBody(int status);

} // namespace fake_http
