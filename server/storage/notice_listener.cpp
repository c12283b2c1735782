/*
 * Holds a libpq connection of its own that listens on one PostgreSQL channel and passes each
 * notification's payload on as a signal. Connecting blocks the event loop for a short while; after
 * that a socket notifier wakes the reader whenever data arrives. A failed attempt or a lost
 * connection leads to the retry timer, which tries again with growing waits. A set connection
 * pointer means that LISTEN has succeeded, and the other methods go by it.
 */
#include "storage/notice_listener.h"

#include "http/request_log.h"

#include <QSocketNotifier>
#include <libpq-fe.h>
#include <vector>

namespace {

constexpr int kMaxRetryMs = 2000;

} // namespace

NoticeListener::NoticeListener(DatabaseLocation location, QString channel, int firstRetryMs,
                               QObject* parent)
    : QObject(parent), _location(std::move(location)), _channel(std::move(channel)),
      _firstRetryMs(firstRetryMs), _retryMs(firstRetryMs) {
    _retry.setSingleShot(true);
    connect(&_retry, &QTimer::timeout, this, [this] {
        if (!connectNow())
            retryLater();
    });
}

NoticeListener::~NoticeListener() {
    // The notifier must go before PQfinish closes the socket it watches.
    delete _notifier;
    if (_conn)
        PQfinish(_conn);
}

void NoticeListener::start() {
    if (!_conn && !connectNow())
        retryLater();
}

void NoticeListener::retryLater() {
    _retry.start(_retryMs);
    // Doubles the next wait up to the cap: starting from 300, the waits are 300, 600, 1200, 2000,
    // 2000. A successful connection goes back to the first value.
    _retryMs = std::min(_retryMs * 2, kMaxRetryMs);
}

bool NoticeListener::connectNow() {
    const QByteArray host = _location.host.toUtf8();
    const QByteArray port = _location.port > 0 ? QByteArray::number(_location.port) : QByteArray();
    const QByteArray user = _location.user.toUtf8();
    const QByteArray name = _location.name.toUtf8();
    const QByteArray password = _location.password.toUtf8();
    const QByteArray sslMode = _location.sslMode.toUtf8();
    std::vector<const char*> keys;
    std::vector<const char*> values;
    // Pointers into the arrays above or to literals: they outlive the connect.
    const auto add = [&](const char* key, const char* value) {
        // Empty settings are left out, so libpq uses its own defaults for them.
        if (*value) {
            keys.push_back(key);
            values.push_back(value);
        }
    };
    add("host", host.constData());
    add("port", port.constData());
    add("user", user.constData());
    add("dbname", name.constData());
    add("password", password.constData());
    add("sslmode", sslMode.constData());
    add("application_name", kApplicationName);
    // A short wait: the event loop waits with it. Keepalives find a peer that vanished
    // without closing (TCP only).
    add("connect_timeout", "3");
    add("keepalives_idle", "10");
    add("keepalives_interval", "5");
    add("keepalives_count", "3");
    // libpq reads the two arrays in step and stops at the null key.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        // A failed connection object must still be freed with PQfinish.
        PQfinish(conn);
        return false;
    }
    // The channel is our own constant name, never input.
    const QByteArray listen = "LISTEN " + _channel.toLatin1();
    PGresult* result = PQexec(conn, listen.constData());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!ok || PQsetnonblocking(conn, 1) != 0) {
        PQfinish(conn);
        return false;
    }
    // Kept only now that every step has succeeded; the failures above close the local handle and
    // leave no half-ready connection behind.
    _conn = conn;
    _retryMs = _firstRetryMs;
    _notifier = new QSocketNotifier(PQsocket(conn), QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &NoticeListener::onReadable);
    // Sent after every reconnect too, and ahead of the first notice. PostgreSQL does not keep
    // notices for a session that was away, so this is the moment to catch up on what was missed.
    Q_EMIT listening();
    onReadable(); // anything that came with the answer to LISTEN
    // True even if the read above has just lost the connection: drop has then set the retry
    // itself, and the caller must not set another.
    return true;
}

void NoticeListener::onReadable() {
    if (!_conn)
        return;
    // Takes in what the socket holds without waiting; failure here is how a closed connection
    // shows itself.
    if (!PQconsumeInput(_conn) || PQstatus(_conn) != CONNECTION_OK) {
        drop();
        return;
    }
    while (PGnotify* n = PQnotifies(_conn)) {
        // Copied, because the text belongs to the notification freed on the next line.
        const QByteArray payload(n->extra);
        PQfreemem(n);
        Q_EMIT notice(payload);
        if (!_conn)
            return; // a receiver stopped us
    }
}

void NoticeListener::drop() {
    // The notifier goes first: libpq has closed the socket it watches.
    delete _notifier;
    _notifier = nullptr;
    PQfinish(_conn);
    // Null from here on, so onReadable does nothing until a new connection stands.
    _conn = nullptr;
    RequestLog::note("storage: the listening connection to the database was lost; "
                     "connecting again");
    retryLater();
}
