#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

class ApiFailure;

// The failure of an answer that is not what the service contract promises.
ApiFailure malformedAnswer();

// The body of an HTTP answer as text: by the declared charset; UTF-8 for
// "application/json" without one; ISO-8859-1 for any other type without one.
// None when the charset is unknown or the bytes are not valid in it.
std::optional<QString> decodeBodyText(const QByteArray& contentType, const QByteArray& body);

// The body as UTF-8: as it came when it is UTF-8 already (nothing copied or converted;
// the JSON reader checks the encoding), otherwise decoded as decodeBodyText does and
// encoded again. None when the charset is unknown or the bytes are not valid in it.
std::optional<QByteArray> utf8Body(const QByteArray& contentType, const QByteArray& body);

// The body as a JSON object; none when it is empty, not JSON, nested too deep, or not an
// object.
std::optional<nlohmann::ordered_json> decodeJsonObject(const QByteArray& contentType,
                                                       const QByteArray& body);

// A service answer: the object for a status below 400. Throws ApiException for a
// refusal and ApiFailure(Malformed) when the body is not an object or "error" is
// neither a string nor missing/null. The body is checked before the status.
nlohmann::ordered_json readServiceAnswer(int status, const QByteArray& contentType,
                                         const QByteArray& body);
