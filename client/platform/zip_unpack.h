#pragma once

#include <QString>

namespace platform {

// Unpacks the ZIP archive `archive` into the existing directory `destination`. Refuses
// the whole archive, before writing anything, when an entry would land outside it: an
// absolute path, a ".." segment, a link pointing outside, or anything but files,
// directories and links. File modes are kept (the executable bit matters).
bool unpackZip(const QString& archive, const QString& destination);

} // namespace platform
