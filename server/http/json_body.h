#pragma once

#include "http/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// Reading request bodies; every fault becomes an ApiError 400 with a Russian sentence.
namespace JsonBody {

// A JSON object within the shape limits, or ApiError 400 saying what is wrong.
Json parseObject(const QByteArray& body);
// The same for a realtime frame: nothing when it is not such an object.
std::optional<Json> parseFrame(const QByteArray& frame);

QString requireString(const Json& object, const char* key);
// Missing or null gives nothing; any other non-string is refused.
std::optional<QString> optionalString(const Json& object, const char* key);
bool requireBool(const Json& object, const char* key);
QStringList optionalStringArray(const Json& object, const char* key);

} // namespace JsonBody
