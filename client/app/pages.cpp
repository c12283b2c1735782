#include "app/pages.h"

#include "app/app_scope.h"
#include "app/navigator.h"
#include "screens/create_group_screen.h"
#include "screens/home/chat_ids.h"
#include "screens/placeholder_page.h"
#include "screens/profile_screen.h"
#include "screens/voice_channel_screen.h"
#include "services/auth_service.h"

namespace pages {

void openVoiceChannel(AppScope& scope, const QString& serverId, const QString& serverName) {
    scope.nav.push(new VoiceChannelScreen(scope, voiceChannelId(serverId), serverName));
}

void openProfile(AppScope& scope) {
    scope.nav.push(new ProfileScreen(scope));
}

void openSettings(AppScope& scope) {
    auto* page = new PlaceholderPage(scope, QStringLiteral("Настройки"), {});
    // Signing out changes the user; the root then shows the login screen alone.
    page->addAction(QStringLiteral("Выйти"), [&scope] { scope.auth.logout(); });
    scope.nav.push(page);
}

QCoro::Task<QVariant> createServer(AppScope& scope) {
    return scope.nav.pushForResult(new CreateGroupScreen(scope));
}

} // namespace pages
