/*
 * Stores chat messages and reads them back by id, as a page of history or by a text search. Order
 * within a chat is the pair (created_at, seq), and paging compares that pair instead of counting
 * rows, so equal times cannot repeat or skip a message. History only works out the two ends of a
 * range and leaves the reading to a cursor. Search lets the database narrow the candidates in a
 * way that depends on its kind and the needle's length, then checks each one here.
 */
#include "storage/message_repository.h"

#include "storage/sql_query.h"

#include <algorithm>

namespace {

// The insert's ten placeholders and the positions in readMessage both follow this order; search
// adds seq after it, as column 10. A change here must be made in all three.
constexpr const char* kColumns = "id, chat_id, chat_type, sender_id, sender_name, text, "
                                 "created_at, edited, reply_to, reply_text";

Message readMessage(const SqlQuery& q) {
    Message m;
    m.id = q.text(0);
    m.chatId = q.text(1);
    m.chatType = q.text(2);
    m.senderId = q.text(3);
    m.senderName = q.text(4);
    m.text = q.text(5);
    m.createdAt = q.integer(6);
    m.edited = q.integer(7) != 0;
    m.replyTo = q.optionalText(8);
    m.replyText = q.optionalText(9);
    return m;
}

// A LIKE pattern that matches `text` anywhere, its wildcards taken literally.
QString containing(const QString& text) {
    QString escaped = text;
    // The backslash must be escaped first, or the ones added for % and _ would be doubled in turn.
    // "5%_" becomes "%5\%\_%".
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('%'), QStringLiteral("\\%"))
        .replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// An FTS5 phrase: with the trigram tokenizer, the rows that contain `text` anywhere.
QString phrase(QString text) {
    // Inside the quotes, words such as OR and signs such as * are plain text to FTS5; a quote in
    // the text is written twice, so a"b becomes "a""b".
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// Every way a text may hold `needle` (lower-case, a letter or two): each letter in its
// lower, upper and title case. The database compares these as they are, far faster than
// each row could be read and lower-cased here.
QStringList casings(const QString& needle) {
    // Starts from one empty string and lengthens each result by each form of the next letter. "ab"
    // gives "A", "a" and then "AB", "Ab", "aB", "ab". The count multiplies with every letter,
    // which is why only short needles come here.
    QStringList out{QString()};
    for (const char32_t c : needle.toUcs4()) {
        QList<char32_t> forms{c, QChar::toUpper(c), QChar::toTitleCase(c)};
        std::sort(forms.begin(), forms.end());
        // Upper and title case are mostly the same letter, and a digit has a single form;
        // duplicates would only add needless conditions. unique drops neighbours only, hence the
        // sort.
        forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
        QStringList longer;
        for (const QString& start : out) {
            for (const char32_t form : forms)
                longer.append(start + QString::fromUcs4(&form, 1));
        }
        out = longer;
    }
    return out;
}

} // namespace

void MessageRepository::insert(const Message& m) {
    // seq is not among the columns: its value comes from the database.
    SqlQuery(_db, QStringLiteral("INSERT INTO messages (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                      .arg(QLatin1String(kColumns)))
        .bind(m.id)
        .bind(m.chatId)
        .bind(m.chatType)
        .bind(m.senderId)
        .bind(m.senderName)
        .bind(m.text)
        .bind(m.createdAt)
        .bind(m.edited ? 1 : 0)
        .bind(m.replyTo)
        .bind(m.replyText)
        .exec();
}

MessageCursor MessageRepository::history(const QString& chatType, const QString& chatId,
                                         const std::optional<QString>& beforeId, int limit) const {
    const auto position = [](SqlQuery& q) -> std::optional<HistoryPosition> {
        q.exec();
        if (!q.next())
            return std::nullopt;
        return HistoryPosition{q.integer(0), q.integer(1)};
    };
    std::optional<HistoryPosition> last;
    // Finds the newest end of the page: just before the given message, or the chat's newest
    // message now.
    if (beforeId) {
        SqlQuery q(_db, QStringLiteral("SELECT created_at, seq FROM messages WHERE id = ?"));
        q.bind(*beforeId);
        last = position(q);
        // The cursor includes its last position, so one less in seq shuts this message out, while
        // messages of the same time with a lower seq stay in.
        if (last)
            --last->seq; // up to, not including, that message
    } else {
        SqlQuery q(_db, QStringLiteral("SELECT created_at, seq FROM messages WHERE chat_type = ? "
                                       "AND chat_id = ? ORDER BY created_at DESC, seq DESC "
                                       "LIMIT 1"));
        q.bind(chatType).bind(chatId);
        last = position(q);
    }
    // An unknown id or an empty chat gives a cursor that is at its end from the start.
    if (!last)
        return MessageCursor(_db, chatType, chatId);
    std::optional<HistoryPosition> after;
    if (limit > 0) {
        // The oldest message of the page, counted back from the newest.
        SqlQuery q(_db, QStringLiteral("SELECT created_at, seq FROM messages WHERE chat_type = ? "
                                       "AND chat_id = ? AND (created_at, seq) <= (?, ?) ORDER BY "
                                       "created_at DESC, seq DESC LIMIT 1 OFFSET ?"));
        // With a limit of 50 this skips 49 rows and lands on the 50th newest, the oldest of the
        // page. With fewer messages there is no such row, after stays empty and the page starts at
        // the chat's beginning.
        q.bind(chatType).bind(chatId).bind(last->createdAt).bind(last->seq).bind(limit - 1);
        after = position(q);
        // The cursor leaves out its start position, so one less in seq brings this message in.
        if (after)
            --after->seq; // from that message on
    }
    return MessageCursor(_db, chatType, chatId, after, last);
}

SearchPage MessageRepository::search(const QString& chatType, const QString& chatId,
                                     const QString& needle, const std::optional<QString>& beforeId,
                                     int limit) const {
    std::optional<HistoryPosition> from;
    if (beforeId) {
        from = positionOf(*beforeId);
        // When the message to page from is gone there is no place to continue from, and the page
        // is empty.
        if (!from)
            return {};
    }
    const bool postgres = _db.dialect().isPostgres();
    // Trigrams answer three characters and more; a shorter needle reads the chat's
    // messages newest first, where it is found often enough to end the read soon.
    const bool indexed = postgres || needle.toUcs4().size() >= 3;
    const QStringList forms = indexed ? QStringList() : casings(needle);
    // One more than the limit, so a single round can show that older matches exist, and at least
    // 200, so candidates rejected below do not cost a query for every few rows. A limit of 50
    // reads 200, a limit of 300 reads 301.
    const int batch = std::max(limit + 1, 200);
    SearchPage page;
    // Each round reads the next older batch, until the page has one match too many or the chat
    // runs out.
    for (;;) {
        QString sql = QStringLiteral("SELECT %1, seq FROM messages WHERE chat_type = ? AND "
                                     "chat_id = ?")
                          .arg(QLatin1String(kColumns));
        if (from)
            sql += QStringLiteral(" AND (created_at, seq) < (?, ?)");
        if (postgres) {
            sql += QStringLiteral(" AND lower(text) LIKE ? ESCAPE '\\'");
        } else if (indexed) {
            sql += QStringLiteral(" AND seq IN (SELECT rowid FROM message_words WHERE "
                                  "message_words MATCH ?)");
        } else {
            QStringList any;
            for (qsizetype i = 0; i < forms.size(); ++i)
                any.append(QStringLiteral("instr(text, ?) > 0"));
            sql += QStringLiteral(" AND (") + any.join(QStringLiteral(" OR ")) + ')';
        }
        sql += QStringLiteral(" ORDER BY created_at DESC, seq DESC LIMIT ?");
        SqlQuery q(_db, sql);
        // Values must be bound in the order the conditions were added above: chat, position,
        // needle or its casings, then the batch size.
        q.bind(chatType).bind(chatId);
        if (from)
            q.bind(from->createdAt).bind(from->seq);
        if (indexed)
            q.bind(postgres ? containing(needle) : phrase(needle));
        for (const QString& form : forms)
            q.bind(form);
        q.bind(batch).exec();
        int rows = 0;
        while (q.next()) {
            ++rows;
            Message m = readMessage(q);
            // Moved before the check below, so rejected rows count as read and the next round does
            // not fetch them again.
            from = HistoryPosition{m.createdAt, q.integer(10)};
            // The index folds case its own way: the screen's rule has the last word.
            if (!m.text.toLower().contains(needle))
                continue;
            page.messages.append(std::move(m));
            // The one match beyond the limit only proves that there are more; it is taken off
            // again before returning.
            if (page.messages.size() > limit)
                break;
        }
        // Fewer rows than asked for means nothing older is left.
        if (page.messages.size() > limit || rows < batch)
            break;
    }
    page.more = page.messages.size() > limit;
    if (page.more)
        page.messages.removeLast();
    return page;
}

std::optional<Message> MessageRepository::find(const QString& id) const {
    SqlQuery q(_db,
               QStringLiteral("SELECT %1 FROM messages WHERE id = ?").arg(QLatin1String(kColumns)));
    q.bind(id).exec();
    if (!q.next())
        return std::nullopt;
    return readMessage(q);
}

std::optional<HistoryPosition> MessageRepository::positionOf(const QString& id) const {
    SqlQuery q(_db, QStringLiteral("SELECT created_at, seq FROM messages WHERE id = ?"));
    q.bind(id).exec();
    if (!q.next())
        return std::nullopt;
    return HistoryPosition{q.integer(0), q.integer(1)};
}

void MessageRepository::updateText(const QString& id, const QString& text) {
    // Matches no row when the id is unknown, and the caller is not told.
    SqlQuery(_db, QStringLiteral("UPDATE messages SET text = ?, edited = 1 WHERE "
                                 "id = ?"))
        .bind(text)
        .bind(id)
        .exec();
}

void MessageRepository::remove(const QString& id) {
    SqlQuery(_db, QStringLiteral("DELETE FROM messages WHERE id = ?")).bind(id).exec();
}
