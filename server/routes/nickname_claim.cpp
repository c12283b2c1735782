/*
 * Builds the look-alike key of the wanted nickname and compares it with the key of each nickname
 * the other users hold, stopping at the first match.
 */
#include "routes/nickname_claim.h"

#include "http/api_error.h"
#include "routes/look_alike.h"
#include "storage/user_repository.h"

namespace NicknameClaim {

void refuseLookAlike(const UserRepository& users, const std::optional<QString>& nickname,
                     const QString& ownId) {
    // Giving up a nickname can't clash with anyone's.
    if (!nickname)
        return;
    const QString wanted = LookAlike::key(*nickname);
    for (const QString& other : users.nicknamesExcept(ownId)) {
        if (LookAlike::key(other) == wanted) {
            throw ApiError::conflict(QStringLiteral(
                "Этот никнейм (или неотличимый от него) уже занят. Выберите другой."));
        }
    }
}

} // namespace NicknameClaim
