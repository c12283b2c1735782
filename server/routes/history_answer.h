#pragma once

#include "http/http_response.h"
#include "storage/message_cursor.h"

// The answer {"messages": [...]} to a history read, written from rows a part at a time, so
// that a long history neither holds up the server nor sits in its memory whole.
class HistoryAnswer {
public:
    static constexpr qsizetype kPartBytes = 64 * 1024;

    explicit HistoryAnswer(MessageCursor cursor) : _cursor(std::move(cursor)) {}

    // Appends the next part of the body to out; false once the body is complete.
    bool next(QByteArray& out);

    static HttpResponse response(MessageCursor cursor);

private:
    static constexpr int kRowsPerRead = 2000;

    MessageCursor _cursor;
    bool _started = false;
    bool _first = true;
};
