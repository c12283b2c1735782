#pragma once

#include "services/api_client.h"
#include "services/retry_schedule.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class WsClient;

// One realtime room held open for as long as its owner wants it: the connection is made
// again after a growing wait whenever it fails or drops, whatever the service answered
// to the attempt before. Chat rooms and voice rooms both keep their connection this way.
class RoomLink : public QObject {
    Q_OBJECT
public:
    enum class State {
        Connecting, // the first connection is being made
        Live,
        Lost, // failed or dropped; waiting to try again
    };
    Q_ENUM(State)

    // Not an aggregate: coroutines take it by value (docs/coroutines.md).
    struct Address {
        enum class Kind { Chat, Voice, UserStream };
        Address() = default;
        Address(QString room, QString user, QString joinName, bool voice = false)
            : roomId(std::move(room)), uid(std::move(user)), name(std::move(joinName)),
              kind(voice ? Kind::Voice : Kind::Chat) {}
        // The signed-in user's own stream.
        static Address userStream(QString user) {
            Address address({}, std::move(user), QStringLiteral("user"));
            address.kind = Kind::UserStream;
            return address;
        }
        QString roomId;
        QString uid;
        QString name; // of the join message
        Kind kind = Kind::Chat;
    };
    struct Options {
        RetrySchedule::Options retry;
        // Whether a first attempt that fails is tried again, as a later loss always is.
        bool retryFirst = true;
    };

    RoomLink(ApiClient& api, Options options, QObject* parent = nullptr);
    ~RoomLink() override;

    // Makes the first connection and completes once it is live; throws that attempt's
    // failure (ApiFailure) otherwise. Called once.
    QCoro::Task<void> open(Address address);
    // One frame on the current connection; nothing while there is none.
    void send(const Json& message);
    // The last event number the owner has seen; every later connection names it in its
    // join, so that a service that numbers events replays what was missed.
    void setCursor(std::optional<qint64> cursor) { _cursor = cursor; }
    // Closes the connection for good: no event follows and no new connection is made.
    void close();

    State state() const { return _state; }
    // The current connection; none while waiting to try again.
    WsClient* connection() const;

Q_SIGNALS:
    // Every JSON object the room sends, from the first connection on.
    void received(const Json& message);
    // Live again after a loss; comes before the state change it belongs to.
    void restored();
    void stateChanged(RoomLink::State state);

private:
    QCoro::Task<void> _attempt();
    void _lost(WsClient* ws);
    void _setState(State state);

    ApiClient& _api;
    Options _options;
    RetrySchedule _retry;
    Address _address;
    QPointer<WsClient> _ws;
    State _state = State::Connecting;
    bool _closed = false;
    std::optional<qint64> _cursor;
};
