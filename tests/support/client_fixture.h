#pragma once

#include "app/app_scope.h"
#include "app/navigator.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "services/avatar_loader.h"
#include "services/database_service.h"
#include "services/draft_store.h"
#include "services/update_state.h"
#include "support/fake_service.h"
#include "support/memory_token_store.h"
#include "theme/app_theme.h"
#include "theme/toolkit_theme.h"

#include <optional>

// Fixtures shared by the client and end-to-end tests. Test structs derive from them, so a
// test reads `fake`, `store`, `api`, `auth`, `scope` as before.

// A client's link to one service: its token store (in memory) and its REST client.
struct ServiceLink {
    MemoryTokenStore store;
    ApiClient api;

    explicit ServiceLink(const QString& origin, std::optional<QString> token = std::nullopt,
                         ApiClient::Timeouts timeouts = {})
        : store(std::move(token)), api(origin, &store, timeouts) {}
};

// Built before the link that points at it.
struct OwnFakeService {
    FakeService fake;
};

// A FakeService and a client linked to it, signed in with the token "tok" unless told.
struct ServiceFixture : OwnFakeService, ServiceLink {
    explicit ServiceFixture(std::optional<QString> token = QStringLiteral("tok"),
                            ApiClient::Timeouts timeouts = {})
        : ServiceLink(fake.origin(), std::move(token), timeouts) {}
};

// The shared objects a screen is built with, as the root offers them, over a REST client.
struct ClientObjects {
    AuthService auth;
    AppTheme theme;
    DatabaseService db;
    Navigator nav;
    UpdateState updates;
    AvatarLoader avatars;
    DraftStore drafts;
    AppScope scope{auth, theme, db, nav, updates, avatars, drafts};

    // The application style sheet follows the theme, as the root has it.
    explicit ClientObjects(ApiClient& api) : auth(api), db(api) {
        applyToolkitTheme(ToolkitTheme::forMode(theme.isDark()));
        QObject::connect(&theme, &AppTheme::changed, &theme,
                         [this] { applyToolkitTheme(ToolkitTheme::forMode(theme.isDark())); });
    }
};

// A screen's client against a FakeService of its own.
struct ClientFixture : ServiceFixture, ClientObjects {
    explicit ClientFixture(std::optional<QString> token = QStringLiteral("tok"),
                           ApiClient::Timeouts timeouts = {})
        : ServiceFixture(std::move(token), timeouts), ClientObjects(api) {}
};
