/*
 * Moves inline avatar pictures out of user records into the avatar store, leaving a path with the
 * picture's digest in the record.
 */
#include "routes/avatar_adoption.h"

#include "http/api_error.h"
#include "routes/avatar_image.h"
#include "storage/avatar_repository.h"
#include "storage/user_repository.h"

void adoptStoredAvatars(UserRepository& users, AvatarRepository& avatars) {
    for (User user : users.all()) {
        // Values starting with a slash are already local paths, so they stay as they are.
        if (!user.avatarUrl || user.avatarUrl->startsWith(QLatin1Char('/')))
            continue;
        try {
            const AvatarImage image = AvatarImage::fromDataUrl(*user.avatarUrl);
            // The picture is stored before the record is updated to point at it.
            avatars.put(user.id, {image.type, image.bytes, image.digest});
            user.avatarUrl = AvatarRepository::path(user.id, image.digest);
        } catch (const ApiError&) {
            user.avatarUrl.reset();
        }
        users.update(user);
    }
}
