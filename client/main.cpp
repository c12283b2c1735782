#include "app/app_setup.h"
#include "app/instance_lock.h"
#include "app/vesk_app.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "services/update_service.h"
#include "services/update_state.h"

#include <QApplication>
#include <memory>

namespace {

// Steps after the lock, each finished before the next: session restore, version
// check, then the window.
QCoro::Task<void> startUp(AuthService& auth, std::unique_ptr<VeskApp>& root) {
    co_await auth.init();
    UpdateService updates;
    pendingUpdateUrl = co_await updates.checkForUpdate();
    root = std::make_unique<VeskApp>(auth);
    root->show();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);

    // Another running client holds the lock: stop here, showing and asking nothing.
    const auto instanceLock = InstanceLock::tryAcquire(InstanceLock::defaultPath());
    if (!instanceLock)
        return 0;

    setupApplication();
    AuthService auth(ApiClient::instance());
    std::unique_ptr<VeskApp> root;
    startUp(auth, root);
    const int code = app.exec();
    root.reset();
    return code;
}
