#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// The text form of `key` in a server or request record: a string as it is, any other
// JSON value as its JSON text. None when the record is no object or the key is missing
// or null.
std::optional<QString> recordText(const nlohmann::ordered_json& record, const char* key);
