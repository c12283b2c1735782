#pragma once

#include "storage/session_repository.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <optional>

// Turns an "Authorization: Bearer <token>" header into the caller's user id. Lookups are
// cached; sessions end only through signOut, which drops them from the cache too.
class Authenticator {
public:
    explicit Authenticator(SessionRepository& sessions) : _sessions(sessions) {}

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

    SessionRepository& _sessions;
    // Known sessions only: a flood of made-up tokens must not push the real ones out.
    mutable QHash<QString, QString> _cache;
    std::function<void(const QString&)> _signedOut;
};
