#pragma once

#include <QString>
#include <optional>

class UserRepository;

// Nicknames need not be unique, but one may not pass for another user's: a nickname that
// looks the same as someone else's is refused with an ApiError 409.
namespace NicknameClaim {

void refuseLookAlike(const UserRepository& users, const std::optional<QString>& nickname,
                     const QString& ownId);

} // namespace NicknameClaim
