/*
 * Reads a Range header against a file size and yields the whole file, one inclusive part, or an
 * unsatisfiable range.
 */
#include "routes/byte_range.h"

namespace {

// A non-negative decimal number, -1 when the text is not one (or is empty).
qint64 number(const QByteArray& text) {
    // Eighteen digits always fit in a qint64, so the conversion below cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return -1;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
    }
    return text.toLongLong();
}

} // namespace

ByteRange ByteRange::parse(const QByteArray& header, qint64 size) {
    ByteRange whole;
    whole.last = size - 1;
    const QByteArray value = header.trimmed();
    static const QByteArray unit("bytes=");
    if (value.size() <= unit.size() || value.left(unit.size()).toLower() != unit)
        return whole;
    const QByteArray bounds = value.mid(unit.size()).trimmed();
    const qsizetype dash = bounds.indexOf('-');
    if (bounds.contains(',') || dash < 0)
        return whole;
    const QByteArray from = bounds.left(dash).trimmed();
    const QByteArray to = bounds.mid(dash + 1).trimmed();
    ByteRange range;
    range.kind = Kind::Part;
    if (from.isEmpty()) {
        // The last n bytes.
        const qint64 suffix = number(to);
        if (suffix < 0)
            return whole;
        if (suffix == 0 || size == 0)
            return {Kind::Unsatisfiable, 0, -1};
        // With a size of 1000, "bytes=-200" gives 800 to 999, and a suffix of 5000 is cut to the
        // whole 0 to 999.
        range.first = qMax<qint64>(0, size - suffix);
        range.last = size - 1;
        return range;
    }
    range.first = number(from);
    // For "bytes=1000-" on a size of 1000, qMax keeps the end at 1000, so the range passes the
    // order check and is reported as unsatisfiable rather than whole. An unreadable end becomes -1
    // and falls back to the whole file.
    const qint64 end = to.isEmpty() ? qMax(range.first, size - 1) : number(to);
    if (range.first < 0 || end < range.first)
        return whole;
    if (range.first >= size)
        return {Kind::Unsatisfiable, 0, -1};
    range.last = qMin(end, size - 1);
    return range;
}
