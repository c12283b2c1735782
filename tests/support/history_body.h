#pragma once

#include "models/json_fields.h"

#include <QByteArray>
#include <initializer_list>

// A history answer of the service: {"messages": [...]} in the given order.
inline QByteArray history(std::initializer_list<Json> messages) {
    Json body = Json::object();
    body["messages"] = Json::array();
    for (const Json& m : messages)
        body["messages"].push_back(m);
    return QByteArray::fromStdString(body.dump());
}
