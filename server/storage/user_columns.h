#pragma once

#include "storage/records.h"
#include "storage/sql_query.h"

// The user columns in the order every SELECT lists them, for one reader.
inline constexpr const char* kUserColumns =
    "users.id, users.name, users.username, users.email, users.avatar_url, users.status, "
    "users.created_at";
inline constexpr int kUserColumnCount = 7;

inline User readUser(const SqlQuery& q, int first = 0) {
    User u;
    u.id = q.text(first);
    u.name = q.text(first + 1);
    u.username = q.optionalText(first + 2);
    u.email = q.text(first + 3);
    u.avatarUrl = q.optionalText(first + 4);
    u.status = q.optionalText(first + 5);
    u.createdAt = q.integer(first + 6);
    return u;
}
