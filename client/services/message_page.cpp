#include "services/message_page.h"

#include "services/json_text.h"

#include <QHash>
#include <algorithm>
#include <exception>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Reads the answer as a stream of events: only one message's JSON lives at a time, so a
// history of 50,000 messages never becomes a tree of 50,000 objects. Each message is read
// by the same record reader as a single one; strings that repeat from message to message
// (senders, quoted authors) share one copy.
class PageReader {
public:
    std::optional<QList<MessageModel>> result() {
        if (_failed)
            return std::nullopt;
        return std::move(_messages);
    }

    bool null() { return _value(Json()); }
    bool boolean(bool value) { return _value(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return _value(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return _value(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) {
        return _value(Json(value));
    }
    bool string(std::string& value) { return _value(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return _fail(); }

    bool start_object(std::size_t) {
        ++_depth;
        if (_depth == 1)
            return true;
        return _open(Json::object());
    }
    bool key(std::string& name) {
        if (_depth == 1) {
            _inMessages = name == "messages";
            // The last "messages" counts, as with a parsed object.
            if (_inMessages)
                _messages.clear();
            return true;
        }
        if (!_stack.empty())
            _key = std::move(name);
        return true;
    }
    bool end_object() { return _close(); }
    bool start_array(std::size_t) {
        ++_depth;
        if (_depth == 2 && _inMessages) {
            _inList = true;
            return true;
        }
        return _open(Json::array());
    }
    bool end_array() {
        if (_depth == 2 && _inList) {
            _inList = false;
            --_depth;
            return true;
        }
        return _close();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return _fail();
    }

private:
    bool _fail() {
        _failed = true;
        return false;
    }

    // Only values inside a message of the list are kept; everything else is skipped.
    bool _keeping() const { return _inList || !_stack.empty(); }

    bool _value(Json value) {
        if (_depth == 2 && _inList)
            return _fail(); // a list element that is not an object
        if (_stack.empty())
            return true;
        _place(std::move(value));
        return true;
    }

    bool _open(Json container) {
        if (_depth == 3 && _inList && !container.is_object())
            return _fail();
        if (!_keeping())
            return true;
        if (_stack.empty()) {
            _current = std::move(container);
            _stack.push_back(&_current);
        } else {
            _stack.push_back(_place(std::move(container)));
        }
        return true;
    }

    bool _close() {
        --_depth;
        if (_stack.empty())
            return true;
        _stack.pop_back();
        if (_stack.empty())
            return _finishMessage();
        return true;
    }

    Json* _place(Json value) {
        Json& parent = *_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated key keeps the last value, as with a parsed object.
        Json& slot = parent[_key];
        slot = std::move(value);
        return &slot;
    }

    bool _finishMessage() {
        try {
            MessageModel message = MessageModel::fromCloudflare(_current);
            message.senderId = _shared(std::move(message.senderId));
            message.senderName = _shared(std::move(message.senderName));
            if (message.replyTo)
                message.replyTo = std::make_shared<const ReplyTo>(
                    ReplyTo{_shared(message.replyTo->user), message.replyTo->text});
            _messages.append(std::move(message));
        } catch (const std::exception&) {
            return _fail();
        }
        _current = Json();
        return true;
    }

    QString _shared(QString text) {
        const auto it = _strings.constFind(text);
        if (it != _strings.cend())
            return *it;
        _strings.insert(text, text);
        return text;
    }

    QList<MessageModel> _messages;
    QHash<QString, QString> _strings;
    Json _current;
    std::vector<Json*> _stack; // the containers of the message being read, innermost last
    std::string _key;
    int _depth = 0;
    bool _inMessages = false; // the top-level key being read is "messages"
    bool _inList = false;     // inside the "messages" list
    bool _failed = false;
};

} // namespace

std::optional<QList<MessageModel>> readMessagePage(const QByteArray& utf8) {
    const std::string_view text(utf8.constData(), size_t(utf8.size()));
    if (!json_text::withinDepth(text))
        return std::nullopt;
    // The answer must be an object: anything else is not a history.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '{')
        return std::nullopt;
    PageReader reader;
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &reader))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<QList<MessageModel>> messages = reader.result();
    if (messages)
        std::stable_sort(
            messages->begin(), messages->end(),
            [](const MessageModel& a, const MessageModel& b) { return a.createdAt < b.createdAt; });
    return messages;
}
