#include "app/start_up.h"

#include "app/frame_probe.h"
#include "app/vesk_app.h"
#include "services/auth_service.h"
#include "services/update_service.h"
#include "services/update_state.h"

QCoro::Task<void> startUp(AuthService& auth, UpdateState& updates, std::unique_ptr<VeskApp>& root) {
    co_await auth.init();
    updates.offer(co_await updates.service().checkForUpdate());
    root = std::make_unique<VeskApp>(auth, &updates);
    root->show();
    frame_probe::markNextFrame(root.get(), "first-frame");
}
