#pragma once

#include "models/json_fields.h"

#include <QByteArray>
#include <QString>
#include <initializer_list>

// One message as the service sends it, in a history or a realtime frame.
inline Json wireMessage(const QString& id, const QString& senderId, const QString& senderName,
                        const QString& text, qint64 createdAtMs) {
    Json m = Json::object();
    m["id"] = id.toStdString();
    m["sender_id"] = senderId.toStdString();
    m["sender_name"] = senderName.toStdString();
    m["text"] = text.toStdString();
    m["created_at"] = createdAtMs;
    return m;
}

// A history answer of the service: {"messages": [...]} in the given order.
inline QByteArray history(std::initializer_list<Json> messages) {
    Json body = Json::object();
    body["messages"] = Json::array();
    for (const Json& m : messages)
        body["messages"].push_back(m);
    return QByteArray::fromStdString(body.dump());
}
