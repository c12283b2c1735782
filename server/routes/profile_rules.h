#pragma once

#include <QString>
#include <optional>

// Checks of the user-editable fields; each refusal is an ApiError 400.
namespace ProfileRules {

QString name(const QString& value);     // trimmed, not empty
QString email(const QString& value);    // trimmed, one "@" with text on both sides
QString password(const QString& value); // not empty
// Optional texts: trimmed; empty means "none".
std::optional<QString> username(const std::optional<QString>& value);
std::optional<QString> status(const std::optional<QString>& value);
// A picture address: an image data URL or an http(s) address; empty means "none".
std::optional<QString> avatarUrl(const std::optional<QString>& value);

} // namespace ProfileRules
