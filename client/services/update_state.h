#pragma once

#include <QString>
#include <optional>

// Process-wide slots of the self-updater.
// The address of an offered package; set at start-up, cleared when the user declines.
inline std::optional<QString> pendingUpdateUrl;
// Set when the user accepts the prompt; the prompt never shows again in this process.
inline bool updateStarted = false;
