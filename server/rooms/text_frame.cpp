/*
 * Appends a frame header, using the shortest length form that fits, and then the payload to a
 * buffer.
 */
#include "rooms/text_frame.h"

namespace TextFrame {

void append(QByteArray& out, QByteArrayView utf8) {
    const quint64 size = quint64(utf8.size());
    out.append(char(0x81)); // FIN, text
    if (size < 126) {
        out.append(char(size));
    } else if (size <= 0xFFFF) {
        // 126 announces a two-byte length, high byte first: 300 becomes 126, 1, 44.
        out.append(char(126));
        out.append(char(size >> 8));
        out.append(char(size & 0xFF));
    } else {
        out.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char((size >> shift) & 0xFF));
    }
    out.append(utf8);
}

} // namespace TextFrame
