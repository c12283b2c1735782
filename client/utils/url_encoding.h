#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

// application/x-www-form-urlencoded, as used for query strings and form bodies:
// UTF-8 bytes; letters, digits and - _ . ! ~ * ' ( ) kept; space as "+"; every other
// byte as %XX with upper-case hex.
QString encodeQueryComponent(QStringView text);

// key=value pairs joined with "&", in order. A pair with an empty value is the key alone.
QString encodeQuery(const QList<QPair<QString, QString>>& items);

// key=value pairs joined with "&", in order, "=" kept also for an empty value.
QString encodeForm(const QList<QPair<QString, QString>>& fields);

// One URL path segment: everything except RFC 3986 unreserved characters is
// percent-encoded, so an id can never add a segment or a query.
QString encodePathSegment(QStringView text);
