#pragma once

#include <string_view>

// A linear pass over JSON text that refuses shapes the parser must never see: nesting
// deeper than the limit (the tree's copies and destruction recurse) and objects with
// more keys than the limit (an ordered object finds each key by a linear search).
// Malformed text passes; the parser refuses it.
namespace JsonShape {

constexpr int kMaxDepth = 32;
constexpr int kMaxKeysPerObject = 64;

enum class Fault { None, TooDeep, TooManyKeys };

Fault check(std::string_view text, int maxDepth = kMaxDepth,
            int maxKeysPerObject = kMaxKeysPerObject);

} // namespace JsonShape
