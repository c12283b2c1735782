#include "services/chat_room.h"

#include "models/json_fields.h"

namespace {

// A string under `key`; none when missing, null or of another type.
std::optional<QString> stringAt(const Json& event, const char* key) {
    const Json* value = json_fields::find(event, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string&>());
}

std::optional<MessageModel> readMessage(const Json& object) {
    if (!object.is_object())
        return std::nullopt;
    try {
        return MessageModel::fromCloudflare(object);
    } catch (const json_fields::RecordError&) {
        return std::nullopt; // a malformed message never reaches the list
    }
}

} // namespace

ChatRoom::ChatRoom(const ApiClient& api, QObject* parent)
    : QObject(parent), _ws(std::make_unique<WsClient>(api)) {
    connect(_ws.get(), &WsClient::received, this, &ChatRoom::_read);
}

ChatRoom::~ChatRoom() {
    dispose();
}

void ChatRoom::join(const QString& roomId, const QString& uid) {
    _ws->connect(roomId, uid, QStringLiteral("user"));
}

void ChatRoom::sendEdit(const QString& messageId, const QString& text) {
    Json frame = Json::object();
    frame["type"] = "edit";
    frame["message_id"] = messageId.toStdString();
    frame["text"] = text.toStdString();
    _ws->send(frame);
}

void ChatRoom::dispose() {
    _ws->dispose();
}

void ChatRoom::_read(const Json& event) {
    const std::optional<QString> type = stringAt(event, "type");
    if (!type)
        return;
    if (*type == u"new_message") {
        const Json* object = json_fields::find(event, "message");
        if (const auto message = object ? readMessage(*object) : std::nullopt)
            Q_EMIT added(*message);
    } else if (*type == u"msg_edited") {
        const auto id = stringAt(event, "message_id");
        // "text" missing or null is the empty text; another type makes the event unreadable.
        const Json* text = json_fields::find(event, "text");
        if (id && (!text || text->is_string()))
            Q_EMIT edited(*id, stringAt(event, "text").value_or(QString()));
    } else if (*type == u"msg_deleted") {
        if (const auto id = stringAt(event, "message_id"))
            Q_EMIT deleted(*id);
    } else if (*type == u"history") {
        const Json* array = json_fields::find(event, "messages");
        if (!array || !array->is_array())
            return;
        QList<MessageModel> messages;
        for (const Json& element : *array) {
            if (const auto message = readMessage(element))
                messages.append(*message);
        }
        Q_EMIT history(messages);
    }
}
