#include "http/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace JsonWriter {

namespace {

// The ASCII bytes that are written escaped.
constexpr std::array<bool, 128> kEscaped = [] {
    std::array<bool, 128> table{};
    for (int c = 0; c < 0x20; ++c)
        table[size_t(c)] = true;
    table['"'] = table['\\'] = true;
    return table;
}();

// How many bytes of the UTF-8 sequence at the start of s a strict decoder accepts, and how
// many the sequence needs; a well-formed one has both equal.
struct Sequence {
    size_t accepted;
    size_t needed;
};

Sequence readSequence(std::string_view s) {
    const quint8 lead = quint8(s[0]);
    const size_t needed = lead >= 0xF0 && lead <= 0xF4   ? 4
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                                                         : 1;
    if (needed == 1)
        return {0, 1}; // a stray continuation byte or a lead that never starts a sequence
    size_t n = 1;
    while (n < needed && n < s.size()) {
        const quint8 b = quint8(s[n]);
        quint8 low = 0x80;
        quint8 high = 0xBF;
        if (n == 1) {
            // No overlong forms, no surrogates, nothing beyond U+10FFFF.
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
            else if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        }
        if (b < low || b > high)
            break;
        ++n;
    }
    return {n, needed};
}

void appendEscape(QByteArray& out, char c) {
    switch (c) {
    case '"':
        out.append("\\\"", 2);
        return;
    case '\\':
        out.append("\\\\", 2);
        return;
    case '\b':
        out.append("\\b", 2);
        return;
    case '\f':
        out.append("\\f", 2);
        return;
    case '\n':
        out.append("\\n", 2);
        return;
    case '\r':
        out.append("\\r", 2);
        return;
    case '\t':
        out.append("\\t", 2);
        return;
    default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {
            '\\', 'u', '0', '0', kHex[(quint8(c) >> 4) & 0xF], kHex[quint8(c) & 0xF]};
        out.append(escaped, 6);
    }
    }
}

} // namespace

void appendString(QByteArray& out, std::string_view s) {
    out.append('"');
    size_t run = 0; // start of the bytes that go out unchanged
    size_t i = 0;
    const auto flush = [&] { out.append(s.data() + run, qsizetype(i - run)); };
    while (i < s.size()) {
        const quint8 c = quint8(s[i]);
        if (c < 0x80) {
            if (!kEscaped[c]) {
                ++i;
                continue;
            }
            flush();
            appendEscape(out, char(c));
            run = ++i;
            continue;
        }
        const Sequence sequence = readSequence(s.substr(i));
        if (sequence.accepted == sequence.needed) {
            i += sequence.needed;
            continue;
        }
        // One replacement for what was read of the bad sequence; the byte that broke it
        // starts afresh.
        flush();
        out.append("\xEF\xBF\xBD", 3);
        i += std::max<size_t>(sequence.accepted, 1);
        run = i;
    }
    flush();
    out.append('"');
}

void appendInteger(QByteArray& out, qint64 value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, qsizetype(end - digits));
}

} // namespace JsonWriter
