#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

// The quoted message of an answer: the author's display name and the quoted text.
struct ReplyTo {
    QString user;
    QString text;
    bool operator==(const ReplyTo&) const = default;
};

// A message as the service describes it. Immutable value; an edit makes a new one.
struct MessageModel {
    QString id;
    QString senderId;
    QString senderName;
    QString text;
    qint64 createdAt = 0; // milliseconds since 1970-01-01 UTC; local only when drawn
    // Shared and rarely set: a long history keeps tens of thousands of records.
    std::shared_ptr<const ReplyTo> replyTo;
    bool edited = false;

    // Throws std::runtime_error when a key holds the wrong JSON type or
    // "created_at" is out of range.
    static MessageModel fromCloudflare(const nlohmann::ordered_json& object);
};
