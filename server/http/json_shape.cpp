/*
 * Scans JSON text once without building a tree and stops at the first container or key beyond a
 * limit. Its state is a stack of open containers and two flags that tell string content from
 * structure.
 */
#include "http/json_shape.h"

#include <vector>

namespace JsonShape {

Fault check(std::string_view text, int maxDepth, int maxKeysPerObject) {
    // One entry per open container: -1 for an array, the key count for an object.
    std::vector<int> open;
    open.reserve(size_t(maxDepth));
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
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
        case '{':
        case '[':
            if (int(open.size()) >= maxDepth)
                return Fault::TooDeep;
            open.push_back(c == '{' ? 0 : -1);
            break;
        case '}':
        case ']':
            if (!open.empty())
                open.pop_back();
            break;
        case ':':
            // Outside strings a colon follows a key, so counting colons counts keys, duplicates
            // included. With a limit of 64, the 65th colon directly inside one object is the
            // fault; colons in arrays or at top level are not counted.
            if (!open.empty() && open.back() >= 0 && ++open.back() > maxKeysPerObject)
                return Fault::TooManyKeys;
            break;
        default:
            break;
        }
    }
    return Fault::None;
}

} // namespace JsonShape
