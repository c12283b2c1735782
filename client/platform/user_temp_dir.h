#pragma once

#include <QString>
#include <optional>

namespace platform {

// The temporary directory that only this user can write to: XDG_RUNTIME_DIR when it
// is a directory of ours that nobody else may write, otherwise a 0700 directory of our
// own under the system temporary directory, created when missing. None when no such
// directory can be had (for instance a foreign directory already sits at that name).
std::optional<QString> userTempDir();

// Whether `path` is a real directory (not a symlink) owned by this user with no
// access for group or others.
bool isPrivateDir(const QString& path);

} // namespace platform
