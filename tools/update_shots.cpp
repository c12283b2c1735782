// Screenshots of the update prompt and of the download's progress in both themes,
// against a FakeService whose package never finishes. Run under Xvfb; writes PNGs into
// the given folder.
#include "app/app_setup.h"
#include "app/vesk_app.h"
#include "screens/update/update_prompt.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "shot_support.h"
#include "support/memory_token_store.h"
#include "support/ui_find.h"
#include "support/update_fixture.h"

#include <QApplication>
#include <QDir>
#include <QProgressBar>
#include <QScreen>
#include <QTest>

namespace {

const QByteArray kMe = R"({"id":"m5","name":"misha","username":"Миша"})";

void run(const QString& folder, bool dark) {
    Updater u;
    u.fake.onJson("GET", "/api/users/me", 200, "{\"user\":" + kMe + "}");
    u.fake.onJson("GET", "/api/users", 200, "{\"users\":[" + kMe + "]}");
    u.fake.onJson("GET", "/api/groups", 200, R"({"groups":[{"id":"g1","name":"Клуб"}]})");
    u.fake.onJson("GET", "/api/friends", 200, R"({"friends":[]})");
    u.fake.onJson("GET", "/api/friends/requests", 200, R"({"requests":[]})");
    // A package that answers late, so the progress can be caught on the way.
    u.publish(QByteArray(1024, 'x'), Updater::Signed::Good, 200, 3000);
    MemoryTokenStore store(QStringLiteral("tok"));
    ApiClient api(u.fake.origin(), &store);
    AuthService auth(api);
    QCoro::waitFor(auth.init());
    u.state->offer(u.packageUrl());
    VeskApp root(auth, u.state.get());
    if (root.theme().isDark() != dark)
        root.theme().toggle();
    root.resize(1100, 720);
    root.show();
    if (!QTest::qWaitForWindowExposed(&root) ||
        !QTest::qWaitFor([&] { return root.findChild<UpdatePrompt*>(); }, 5000)) {
        qWarning("no update prompt");
        return;
    }
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    shots::save(&root, folder + "/update_prompt_" + theme + ".png", 400);

    // Progress half-way: shown with the size known.
    QTest::mouseClick(ui::button(root.findChild<UpdatePrompt*>(), QStringLiteral("Обновить")),
                      Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return root.findChild<QProgressBar*>(); }, 5000)) {
        qWarning("no progress");
        return;
    }
    Q_EMIT u.service().downloadProgress(5 * 1024 * 1024 + 300 * 1024, 12 * 1024 * 1024);
    shots::save(&root, folder + "/update_progress_" + theme + ".png", 400);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setupApplication();
    const QString folder = shots::folder(argc, argv);
    run(folder, true);
    run(folder, false);
    return 0;
}
