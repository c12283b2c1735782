#include "app/pages.h"

#include "app/app_scope.h"
#include "app/navigator.h"
#include "screens/create_group_screen.h"
#include "screens/home/chat_ids.h"
#include "screens/profile_screen.h"
#include "screens/settings_screen.h"
#include "screens/voice_channel_screen.h"

namespace pages {

void openVoiceChannel(AppScope& scope, const QString& serverId, const QString& serverName) {
    scope.nav.push(new VoiceChannelScreen(scope, voiceChannelId(serverId), serverName));
}

void openProfile(AppScope& scope) {
    scope.nav.push(new ProfileScreen(scope));
}

void openSettings(AppScope& scope) {
    scope.nav.push(new SettingsScreen(scope));
}

QCoro::Task<QVariant> createServer(AppScope& scope) {
    return scope.nav.pushForResult(new CreateGroupScreen(scope));
}

} // namespace pages
