#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

using UrlEncodedPairs = QList<QPair<QString, QString>>;

// Form bodies and query strings: "+" is a space, %XX a byte, text is UTF-8.
UrlEncodedPairs parseUrlEncoded(const QByteArray& text);

// The value of the first pair named key, if any.
std::optional<QString> urlEncodedValue(const UrlEncodedPairs& pairs, const QString& key);
