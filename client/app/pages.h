#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>

struct AppScope;

// The full pages that open over the home screen, in one place: screens ask for a page
// by what it is for and never build one another.
namespace pages {

void openVoiceChannel(AppScope& scope, const QString& serverId, const QString& serverName);
void openProfile(AppScope& scope);
void openSettings(AppScope& scope);
// Completes once the create-server page has closed, with its result.
QCoro::Task<QVariant> createServer(AppScope& scope);

} // namespace pages
