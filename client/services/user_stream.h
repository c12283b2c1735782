#pragma once

#include "services/incoming_message.h"
#include "services/room_link.h"
#include "services/user_events.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class ApiClient;

Q_DECLARE_METATYPE(IncomingMessage)

// The signed-in user's own stream ("/ws/user"): the events of every chat the user is in,
// of friends and requests and of new servers, each numbered. It keeps the number of the
// last event handed on (the cursor) and hands every event on once, in order: a gap, a
// reconnection or a restart of the service is filled from the log ("/api/events") before
// anything newer goes on. One per process, while a user is signed in.
class UserStream : public QObject {
    Q_OBJECT
public:
    struct Options {
        RetrySchedule::Options retry;
        int pageSize = 500; // events per read of the log
    };

    UserStream(ApiClient& api, Options options, QObject* parent = nullptr);
    ~UserStream() override;

    // Connects as `uid` and keeps the connection up; not waited for.
    void start(const QString& uid);
    bool isStarted() const { return _link != nullptr; }
    // Closes the stream for good and forgets the cursor.
    void stop();
    // Reads the log again from `seq` for the counts only: a list read before the stream
    // began may be older than the cursor. Events already handed on are not repeated.
    void recountFrom(qint64 seq);

    bool isLive() const { return _link && _link->state() == RoomLink::State::Live; }
    std::optional<qint64> cursor() const { return _cursor; }

Q_SIGNALS:
    void messageReceived(const IncomingMessage& message);
    void messageEdited(const QString& chatId, const QString& chatType, const QString& messageId,
                       const QString& text);
    void messageDeleted(const QString& chatId, const QString& chatType, const QString& messageId);
    // A chat's unread count as of event `seq`.
    void chatCounted(const QString& chatId, const QString& chatType, int unread, qint64 seq);
    // Friends, requests or servers changed.
    void directoryChanged();
    // The log no longer holds what was missed: whatever is shown must be read again.
    void listsStale();
    void liveChanged(bool live);

private:
    QCoro::Task<void> _open(RoomLink::Address address);
    void _onFrame(const nlohmann::ordered_json& frame);
    void _onHello(qint64 head);
    void _offer(user_events::Event event);
    void _handOn(const user_events::Event& event, bool counts, bool fresh);
    QCoro::Task<void> _catchUp();
    QCoro::Task<void> _recount(qint64 from, qint64 upTo);

    ApiClient& _api;
    Options _options;
    RoomLink* _link = nullptr;
    std::optional<qint64> _cursor;
    // The oldest list read before the first hello.
    std::optional<qint64> _recountFloor;
    // Live events past a gap, waiting for the log to fill it.
    QMap<qint64, user_events::Event> _held;
    bool _catchingUp = false;
    bool _again = false;
    quint64 _generation = 0; // a stop makes reads still running stale
};
