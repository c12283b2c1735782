#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// Protected per-user storage of the session token.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    // The stored token, migrating a plain preferences entry once if that is all there is.
    virtual QCoro::Task<std::optional<QString>> load() = 0;
    // Writes are applied in call order; failures are not reported.
    virtual void store(std::optional<QString> token) = 0;
};
