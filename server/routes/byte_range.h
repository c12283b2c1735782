#pragma once

#include <QByteArray>
#include <QtGlobal>

// One "Range: bytes=..." of a request, so that a download can resume. Several ranges, or
// a header that cannot be read, mean the whole file (as the standard allows).
struct ByteRange {
    enum class Kind { Whole, Part, Unsatisfiable };

    Kind kind = Kind::Whole;
    qint64 first = 0;
    qint64 last = -1; // inclusive

    static ByteRange parse(const QByteArray& header, qint64 size);
    qint64 length() const { return last - first + 1; }
};
