#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

// Typed access to the keys of a service record. Every mismatch throws RecordError;
// numbers and strings are never converted into each other.
namespace json_fields {

using Json = nlohmann::ordered_json;

class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const char* key, const char* expected);

// Throws unless `value` is a JSON object.
void requireObject(const Json& value, const char* what);

// The value under `key`, or nullptr when the key is missing or null.
const Json* find(const Json& object, const char* key);

// Missing or null gives none; otherwise the value must be a string.
std::optional<QString> optionalString(const Json& object, const char* key);

// Missing or null gives `fallback`; otherwise the value must be a string.
QString stringOr(const Json& object, const char* key, const QString& fallback = {});

// The string under `key`; none when the key is missing, null or of another type. Never
// throws: for events, where an odd key makes the event unreadable, not the connection.
std::optional<QString> stringIfAny(const Json& object, const char* key);

// The text form of the value under `key`: a string as it is, any other JSON value as its
// JSON text; none when the key is missing or null. Never throws.
std::optional<QString> textForm(const Json& object, const char* key);

} // namespace json_fields
