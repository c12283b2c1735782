#pragma once

#include <QString>
#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

inline Json toJson(const QString& text) {
    return text.toStdString();
}

inline QString fromJsonString(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// Strings reach us valid, but a replacement keeps a stray byte from ever turning into a throw.
inline QByteArray dumpJson(const Json& value) {
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}
