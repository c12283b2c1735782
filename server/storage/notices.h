#pragma once

#include <QByteArray>
#include <QList>

class Database;

// Notifications between instances over one PostgreSQL database: short texts that point at
// rows, never the rows themselves (a payload holds under 8,000 bytes).
namespace Notices {

constexpr const char* kChannel = "vesk_events";
// Payloads are joined with newlines up to this size.
constexpr int kMaxPayload = 7000;

// Sends the lines, as few notifications as fit them, in one statement. Throws StorageError.
void send(Database& db, const QList<QByteArray>& lines);

} // namespace Notices
