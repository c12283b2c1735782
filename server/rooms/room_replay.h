#pragma once

#include <QString>

class EventLogRepository;
class QWebSocket;

// What a returning chat connection missed: the room's events after the client's cursor up
// to `at`, the number from which live events follow, then {"type": "resumed", "seq": at}.
// When they are no longer kept, or too many, none is sent and "resumed" says "too_old":
// the client reads the history instead.
namespace RoomReplay {

constexpr int kMaxEvents = 1000;

void send(QWebSocket* socket, const EventLogRepository& log, const QString& roomId, qint64 after,
          qint64 at);

} // namespace RoomReplay
