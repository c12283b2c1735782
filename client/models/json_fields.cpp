/*
 * Reads single keys of a JSON object for the model structs. The readers share `find`, which treats
 * a missing key and a null alike, and differ in how they meet a value of the wrong type:
 * optionalString and stringOr throw through `fail`, stringIfAny gives none, and textForm writes
 * the value out as JSON.
 */
#include "models/json_fields.h"

namespace json_fields {

void fail(const char* key, const char* expected) {
    throw RecordError(QStringLiteral("Некорректная запись: поле \"%1\" должно быть %2")
                          .arg(QLatin1String(key), QString::fromUtf8(expected))
                          .toStdString());
}

void requireObject(const Json& value, const char* what) {
    if (!value.is_object()) {
        throw RecordError(QStringLiteral("Некорректная запись: %1 не является объектом")
                              .arg(QString::fromUtf8(what))
                              .toStdString());
    }
}

const Json* find(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    // Points into `object`, so it must not be used after the object is changed or destroyed.
    return &*it;
}

namespace {

// Decoding reserves one UTF-16 unit per UTF-8 byte, twice what Cyrillic needs; records
// can be kept by the tens of thousands, so they hold only what they use.
QString exactText(const std::string& utf8) {
    QString text = QString::fromStdString(utf8);
    if (text.capacity() > text.size())
        text.squeeze();
    return text;
}

} // namespace

std::optional<QString> optionalString(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        fail(key, "строкой");
    }
    return exactText(value->get_ref<const std::string&>());
}

QString stringOr(const Json& object, const char* key, const QString& fallback) {
    return optionalString(object, key).value_or(fallback);
}

std::optional<QString> stringIfAny(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string&>());
}

std::optional<QString> textForm(const Json& object, const char* key) {
    // A value that is no object reads as having no keys.
    const Json* value = object.is_object() ? find(object, key) : nullptr;
    if (!value)
        return std::nullopt;
    if (value->is_string())
        return exactText(value->get_ref<const std::string&>());
    // Compact, on one line: the number 42 gives "42", an array [1,2] gives "[1,2]". The replace
    // handler puts U+FFFD in place of invalid UTF-8, where the default handler would throw.
    return exactText(value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace json_fields
