/*
 * Writes a message history as JSON in parts, pulling rows from a cursor that keeps its place
 * between calls.
 */
#include "routes/history_answer.h"

#include "routes/record_json.h"

#include <memory>

bool HistoryAnswer::next(QByteArray& out) {
    // The limit counts from what out already holds, so each call adds about one part; the last row
    // may run past it.
    const qsizetype limit = out.size() + kPartBytes;
    if (!_started) {
        out.append("{\"messages\":[");
        _started = true;
    }
    bool more = true;
    while (more && out.size() < limit) {
        more = _cursor.read(kRowsPerRead, [&](const MessageRowView& row) {
            if (!_first)
                out.append(',');
            _first = false;
            RecordJson::appendMessage(out, row);
            // Returning false ends the read once the part is full.
            return out.size() < limit;
        });
    }
    if (more)
        return true;
    out.append("]}");
    return false;
}

HttpResponse HistoryAnswer::response(MessageCursor cursor) {
    // Copies of the callback share this one object, and with it the cursor's position.
    auto answer = std::make_shared<HistoryAnswer>(std::move(cursor));
    HttpResponse r;
    r.parts = [answer](QByteArray& out) { return answer->next(out); };
    return r;
}
