/*
 * Turns raw request bytes into a checked JSON object and reads typed fields out of it. parseObject
 * scans the shape first, so the tree is only built from text within the limits, and the field
 * readers then work on the object it returned. Each reader looks its key up once, decides what
 * absent or null means, checks the type and throws an ApiError made by the helpers in the unnamed
 * namespace. Single strings and array items both go through checkedText, so one rule on content
 * holds for both.
 */
#include "http/json_body.h"

#include "http/api_error.h"
#include "http/json_shape.h"

namespace JsonBody {

namespace {

QString field(const char* key) {
    return QStringLiteral("«%1»").arg(QLatin1String(key));
}

ApiError missing(const char* key) {
    return ApiError::badRequest(QStringLiteral("Не заполнено поле %1.").arg(field(key)));
}

ApiError wrongType(const char* key, const QString& expected) {
    return ApiError::badRequest(
        QStringLiteral("Поле %1 должно быть %2.").arg(field(key), expected));
}

// No database stores a NUL inside a text (PostgreSQL refuses it, and Qt's driver would cut
// the statement there): such a text is refused here, before it can fail a whole batch.
QString checkedText(const Json& value, const char* key) {
    QString text = fromJsonString(value);
    if (text.contains(QChar(0))) {
        throw ApiError::badRequest(
            QStringLiteral("Поле %1 не может содержать нулевой символ.").arg(field(key)));
    }
    return text;
}

} // namespace

Json parseObject(const QByteArray& body) {
    // The scan comes before the parse because it needs no tree. A body of 33 opening brackets
    // stops here as TooDeep and never reaches Json::parse.
    switch (JsonShape::check(std::string_view(body.constData(), size_t(body.size())))) {
    case JsonShape::Fault::TooDeep:
        throw ApiError::badRequest(QStringLiteral("Слишком глубокая вложенность JSON: не более %1 "
                                                  "уровней.")
                                       .arg(JsonShape::kMaxDepth));
    case JsonShape::Fault::TooManyKeys:
        throw ApiError::badRequest(
            QStringLiteral("Слишком много ключей в объекте JSON: не более %1.")
                .arg(JsonShape::kMaxKeysPerObject));
    case JsonShape::Fault::None:
        break;
    }
    // With exceptions turned off, a syntax error comes back as a discarded value. It has to be
    // tested before is_object, or broken syntax would be reported as a wrong top-level type. An
    // empty body counts as a syntax error too.
    Json value = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (value.is_discarded())
        throw ApiError::badRequest(QStringLiteral("Тело запроса не является корректным JSON."));
    if (!value.is_object())
        throw ApiError::badRequest(QStringLiteral("Тело запроса должно быть JSON-объектом."));
    return value;
}

std::optional<Json> parseFrame(const QByteArray& frame) {
    try {
        // Only ApiError becomes nothing; any other exception still reaches the caller.
        return parseObject(frame);
    } catch (const ApiError&) {
        return std::nullopt;
    }
}

QString requireString(const Json& object, const char* key) {
    const auto it = object.find(key);
    // An explicit null counts as missing, so {"a": null} and {} get the same answer. An empty
    // string is present and passes.
    if (it == object.end() || it->is_null())
        throw missing(key);
    if (!it->is_string())
        throw wrongType(key, QStringLiteral("строкой"));
    return checkedText(*it, key);
}

std::optional<QString> optionalString(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw wrongType(key, QStringLiteral("строкой"));
    return checkedText(*it, key);
}

bool requireBool(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        throw missing(key);
    if (!it->is_boolean())
        throw wrongType(key, QStringLiteral("логическим значением (true или false)"));
    return it->get<bool>();
}

QStringList optionalStringArray(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (!it->is_array())
        throw wrongType(key, QStringLiteral("массивом строк"));
    QStringList result;
    // One item that is not a string, null included, refuses the whole array. Order and duplicates
    // are kept.
    for (const Json& item : *it) {
        if (!item.is_string())
            throw wrongType(key, QStringLiteral("массивом строк"));
        result.append(checkedText(item, key));
    }
    return result;
}

} // namespace JsonBody
