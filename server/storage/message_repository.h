#pragma once

#include "storage/database.h"
#include "storage/records.h"

#include <QList>
#include <optional>

class MessageRepository {
public:
    explicit MessageRepository(Database& db) : _db(db) {}

    void insert(const Message& message);
    // Oldest first; equal times keep the order of posting.
    QList<Message> forChat(const QString& chatType, const QString& chatId) const;
    std::optional<Message> find(const QString& id) const;
    void updateText(const QString& id, const QString& text); // marks it edited
    void remove(const QString& id);

private:
    Database& _db;
};
