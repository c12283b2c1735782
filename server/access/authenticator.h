#pragma once

#include "storage/session_repository.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Turns an "Authorization: Bearer <token>" header into the caller's user id.
class Authenticator {
public:
    explicit Authenticator(SessionRepository& sessions) : _sessions(sessions) {}

    std::optional<QString> userFor(const QByteArray& authorizationHeader) const;

private:
    SessionRepository& _sessions;
};
