#pragma once

#include "storage/database.h"

#include <QString>
#include <functional>
#include <optional>
#include <string_view>

// One message row as the database holds it; the views last until the next row is read.
struct MessageRowView {
    std::string_view id;
    std::string_view chatId;
    std::string_view chatType;
    std::string_view senderId;
    std::string_view senderName;
    std::string_view text;
    qint64 createdAt = 0;
    bool edited = false;
    std::optional<std::string_view> replyTo;
    std::optional<std::string_view> replyText;
};

// A place in a chat's history order: time, then the order of posting.
struct HistoryPosition {
    qint64 createdAt = 0;
    qint64 seq = 0;
};

// Reads a range of a chat's history oldest first, a batch at a time. Each batch is a
// statement of its own, so no read stays open on the connection between batches and
// writes go on meanwhile; text is handed over as the UTF-8 the database keeps.
class MessageCursor {
public:
    // The rows after `after` up to and including `last`; an empty range when none is given.
    MessageCursor(Database& db, const QString& chatType, const QString& chatId,
                  std::optional<HistoryPosition> after = std::nullopt,
                  std::optional<HistoryPosition> last = std::nullopt);

    // Hands up to maxRows further rows to `row`, which returns false to stop after the one
    // it got. False once the whole range has been read.
    bool read(int maxRows, const std::function<bool(const MessageRowView&)>& row);
    bool atEnd() const { return !_last; }

private:
    Database& _db;
    QByteArray _chatType;
    QByteArray _chatId;
    HistoryPosition _after;
    std::optional<HistoryPosition> _last; // reset once everything is read
};
