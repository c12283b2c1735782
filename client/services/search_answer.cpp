#include "services/search_answer.h"

#include "services/json_text.h"
#include "services/message_page.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

// Only the top-level "q" and "more" are looked at; the rest of a long answer is skipped
// without being kept.
class SearchKeys : public nlohmann::json_sax<Json> {
public:
    bool searched = false;
    bool more = false;

    bool null() override { return _take(false); }
    bool boolean(bool value) override { return _take(value); }
    bool number_integer(number_integer_t) override { return _take(false); }
    bool number_unsigned(number_unsigned_t) override { return _take(false); }
    bool number_float(number_float_t, const string_t&) override { return _take(false); }
    bool string(string_t&) override {
        if (_depth == 1 && _key == Key::Q)
            searched = true;
        return _take(false);
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        ++_depth;
        _key = Key::Other;
        return true;
    }
    bool end_object() override {
        --_depth;
        return true;
    }
    bool start_array(std::size_t) override {
        ++_depth;
        _key = Key::Other;
        return true;
    }
    bool end_array() override {
        --_depth;
        return true;
    }
    bool key(string_t& name) override {
        if (_depth == 1)
            _key = name == "q" ? Key::Q : name == "more" ? Key::More : Key::Other;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Key { Other, Q, More };

    bool _take(bool flag) {
        if (_depth == 1 && _key == Key::More)
            more = flag;
        return true;
    }

    int _depth = 0;
    Key _key = Key::Other;
};

} // namespace

std::optional<FoundMessages> readSearchAnswer(const QByteArray& utf8) {
    const std::string_view text(utf8.constData(), size_t(utf8.size()));
    if (!json_text::withinDepth(text))
        return std::nullopt;
    SearchKeys keys;
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &keys) || !keys.searched)
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<QList<MessageModel>> messages = readMessagePage(utf8);
    if (!messages)
        return std::nullopt;
    return FoundMessages{std::move(*messages), keys.more};
}
