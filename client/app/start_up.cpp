#include "app/start_up.h"

#include "app/frame_probe.h"
#include "app/vesk_app.h"
#include "services/auth_service.h"
#include "services/update_service.h"
#include "services/update_state.h"

QCoro::Task<void> startUp(AuthService& auth, UpdateState& updates, std::unique_ptr<VeskApp>& root,
                          std::function<void()> meanwhile) {
    // Started first: the keychain answers from another process while this one works.
    QCoro::Task<void> session = auth.init();
    if (meanwhile)
        meanwhile();
    co_await std::move(session);
    frame_probe::mark("session");
    updates.offer(co_await updates.service().checkForUpdate());
    frame_probe::mark("version");
    root = std::make_unique<VeskApp>(auth, &updates);
    frame_probe::mark("root");
    root->show();
    frame_probe::markNextFrame(root.get(), "first-frame");
}
