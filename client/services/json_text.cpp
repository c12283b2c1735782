/*
 * Reads JSON in two stages: a single scan without recursion checks the nesting, and only text that
 * passes it reaches the parser.
 */
#include "services/json_text.h"

namespace json_text {

bool withinDepth(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // An escaped quote does not end the string, so in "a\"[" the bracket is still text and
            // is not counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // With a limit of 64, the 64th open bracket passes and the 65th ends the scan.
            if (++depth > maxDepth)
                return false;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

std::optional<nlohmann::ordered_json> parse(std::string_view text) {
    if (!withinDepth(text))
        return std::nullopt;
    // The last argument turns exceptions off: broken text comes back as a discarded value, which
    // becomes an empty optional.
    auto value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<nlohmann::ordered_json> parseObject(std::string_view text) {
    auto value = parse(text);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

} // namespace json_text
