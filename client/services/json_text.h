#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// JSON text from the service. Nothing the client reads nests deeper than a few levels, so
// a value nested deeper than `kMaxJsonDepth` is malformed: it is refused before any value
// is built, and no answer or frame can exhaust the stack.
namespace json_text {

constexpr int kMaxJsonDepth = 64;

// True when no array or object in `text` lies more than `maxDepth` levels deep.
// Looks at brackets outside strings only; the text need not be valid JSON.
bool withinDepth(std::string_view text, int maxDepth = kMaxJsonDepth);

// One JSON value; none when the text is not JSON or nests too deep.
std::optional<nlohmann::ordered_json> parse(std::string_view text);

// One JSON object; none for anything else.
std::optional<nlohmann::ordered_json> parseObject(std::string_view text);

} // namespace json_text
