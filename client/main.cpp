#include "app/app_setup.h"
#include "app/frame_probe.h"
#include "app/instance_lock.h"
#include "app/start_up.h"
#include "app/vesk_app.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "services/service_origin.h"
#include "services/update_state.h"

#include <QApplication>
#include <memory>

int main(int argc, char** argv) {
    // The start-up benchmark's switch, read here and nowhere else.
    if (qEnvironmentVariableIsSet("VESK_FRAME_PROBE"))
        frame_probe::enable();
    frame_probe::mark("main");
    QApplication app(argc, argv);
    frame_probe::mark("toolkit");

    // Another running client holds the lock: stop here, showing and asking nothing.
    const auto instanceLock = InstanceLock::tryAcquire(InstanceLock::defaultPath());
    if (!instanceLock)
        return 0;

    AuthService auth(ApiClient::instance());
    // A build for a system package is updated by the package manager (see CMakeLists).
    UpdateState updates(VESK_SELF_UPDATE ? UpdateState::Installer::Self
                                         : UpdateState::Installer::PackageManager);
    std::unique_ptr<VeskApp> root;
    startUp(auth, updates, root, [] {
        setupApplication();
        prepareTransport(ApiClient::instance().origin());
        frame_probe::mark("setup");
    });
    const int code = app.exec();
    root.reset();
    return code;
}
