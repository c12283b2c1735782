#pragma once

#include <QByteArray>
#include <string_view>

// Writing JSON text straight into a byte buffer, for answers built from rows without a
// value tree. The output matches what the JSON library's dump would give for the same
// values: UTF-8 kept as is, only quotes, backslashes and control characters escaped, and
// any ill-formed UTF-8 replaced by U+FFFD.
namespace JsonWriter {

void appendString(QByteArray& out, std::string_view utf8);
void appendInteger(QByteArray& out, qint64 value);
// `"key":` with a key that needs no escaping.
inline void appendKey(QByteArray& out, std::string_view key) {
    out.append('"').append(key.data(), qsizetype(key.size())).append("\":", 2);
}

} // namespace JsonWriter
