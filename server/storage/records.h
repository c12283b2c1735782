#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct User {
    QString id;
    QString name;
    std::optional<QString> username;
    QString email;
    std::optional<QString> avatarUrl;
    std::optional<QString> status;
    qint64 createdAt = 0;

    // The name others see: the nickname when set, the account name otherwise.
    QString displayName() const { return username ? *username : name; }
};

struct FriendRequest {
    QString id;
    QString fromId;
    QString toId;
    qint64 createdAt = 0;
};

// A request together with the people on both ends, as listed to the client.
struct FriendRequestView {
    FriendRequest request;
    User from;
    User to;
};

struct Group {
    QString id;
    QString name;
    QString ownerId;
    qint64 createdAt = 0;
    QStringList memberIds; // in the order they were given, the creator first
};

struct Message {
    QString id;
    QString chatId;
    QString chatType;
    QString senderId;
    QString senderName;
    QString text;
    qint64 createdAt = 0;
    bool edited = false;
    std::optional<QString> replyTo;
    std::optional<QString> replyText;
};
