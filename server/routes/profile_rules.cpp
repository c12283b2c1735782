/*
 * Turns raw profile input into the value to store, or throws. Most fields are trimmed first and
 * measured afterwards, so spaces at the ends don't count towards a limit. Required fields refuse
 * an empty value, while optional ones turn it into nullopt. Names and nicknames also pass through
 * NameRules.
 */
#include "routes/profile_rules.h"

#include "http/api_error.h"
#include "routes/name_rules.h"

namespace ProfileRules {

namespace {

constexpr int kMaxName = 100;
constexpr int kMaxEmail = 254;
constexpr int kMaxStatus = 500;
constexpr int kMaxPassword = 1024;

// QString counts UTF-16 units, so an emoji outside the basic plane counts as two. A value of
// exactly `max` units passes.
void checkLength(const QString& value, int max, const QString& what) {
    if (value.size() > max) {
        throw ApiError::badRequest(QStringLiteral("%1 длиннее %2 символов.").arg(what).arg(max));
    }
}

std::optional<QString> optionalText(const std::optional<QString>& value, int max,
                                    const QString& what) {
    if (!value)
        return std::nullopt;
    const QString text = value->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    checkLength(text, max, what);
    return text;
}

} // namespace

QString name(const QString& value) {
    const QString text = value.trimmed();
    if (text.isEmpty())
        throw ApiError::badRequest(QStringLiteral("Имя не может быть пустым."));
    checkLength(text, kMaxName, QStringLiteral("Имя"));
    NameRules::check(text, QStringLiteral("Имя"));
    return text;
}

QString email(const QString& value) {
    const QString text = value.trimmed();
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    // For "a@b" the sign is at 1 and the last index is 2, so it passes. "@b" fails the first test,
    // "a@" the second and "a@b@c" the third; a missing sign gives -1 and fails the first.
    const bool wellFormed = at > 0 && at < text.size() - 1 &&
                            text.indexOf(QLatin1Char('@'), at + 1) < 0 &&
                            !text.contains(QLatin1Char(' '));
    if (!wellFormed)
        throw ApiError::badRequest(QStringLiteral("Укажите корректный email."));
    checkLength(text, kMaxEmail, QStringLiteral("Email"));
    return text;
}

QString password(const QString& value) {
    if (value.isEmpty())
        throw ApiError::badRequest(QStringLiteral("Пароль не может быть пустым."));
    // Not trimmed, unlike the other fields: spaces at either end are part of the password.
    checkLength(value, kMaxPassword, QStringLiteral("Пароль"));
    return value;
}

std::optional<QString> username(const std::optional<QString>& value) {
    const std::optional<QString> text = optionalText(value, kMaxName, QStringLiteral("Никнейм"));
    if (text)
        NameRules::check(*text, QStringLiteral("Никнейм"));
    return text;
}

std::optional<QString> status(const std::optional<QString>& value) {
    // NameRules is not applied here, so a status may hold line breaks.
    return optionalText(value, kMaxStatus, QStringLiteral("Статус"));
}

std::optional<QString> avatarUrl(const std::optional<QString>& value) {
    if (!value || value->trimmed().isEmpty())
        return std::nullopt;
    const QString text = value->trimmed();
    // Only the prefix is tested here. UserRoutes::newAvatar decodes a data URL and decides which
    // http(s) addresses it takes.
    if (text.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) ||
        text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return text;
    throw ApiError::badRequest(
        QStringLiteral("Аватар должен быть картинкой PNG, JPEG, WebP или GIF."));
}

} // namespace ProfileRules
