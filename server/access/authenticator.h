#pragma once

#include "storage/session_repository.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <functional>
#include <optional>

// Turns an "Authorization: Bearer <token>" header into the caller's user id. Lookups are
// cached. Alone on its database, sessions end only through signOut, which drops them from
// the cache too; when other instances share the database and may end a session there, a
// cached lookup is believed for cacheLifeMs at most.
class Authenticator {
public:
    explicit Authenticator(SessionRepository& sessions, qint64 cacheLifeMs = -1)
        : _sessions(sessions), _cacheLifeMs(cacheLifeMs) {
        _clock.start();
    }

    std::optional<QString> userFor(const QByteArray& authorizationHeader) const;
    // The stored form of the header's token, empty when the header holds none.
    static QString tokenHashOf(const QByteArray& authorizationHeader);
    // Ends the session: stored and cached; then tells whoever holds connections of it.
    void signOut(const QString& tokenHash);
    void onSignedOut(std::function<void(const QString& tokenHash)> listener) {
        _signedOut = std::move(listener);
    }

private:
    static constexpr qsizetype kCacheSize = 10000;

    struct Cached {
        QString userId;
        qint64 readAt = 0; // on _clock
    };

    SessionRepository& _sessions;
    qint64 _cacheLifeMs; // negative: for ever
    QElapsedTimer _clock;
    // Known sessions only: a flood of made-up tokens must not push the real ones out.
    mutable QHash<QString, Cached> _cache;
    std::function<void(const QString&)> _signedOut;
};
