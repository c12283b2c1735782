// The home screen kept up to date by the user stream: one user in 200 server chats and a
// private chat, with 1,000 friends on the rail, while another user posts 50 messages a
// second spread over those chats from a process of its own. Measures the client's CPU on
// the home screen (share of one core over a window) and, for posts to the private chat of
// the friend at the top of the rail, the time from the post to the badge's new count
// painted.
// Then the client's CPU again, with a desktop notification service on the bus.
// Run: scripts/bench live [seconds=10] [windows=3] [probes=30] [posts per second=50]

#include "bench_world.h"
#include "thread_ticks.h"

#include "app/app_setup.h"
#include "app/desktop_presence.h"
#include "app/live_session.h"
#include "app/navigator.h"
#include "app/vesk_app.h"
#include "platform/desktop_notifier.h"
#include "screens/home/home_rail.h"
#include "screens/home_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "support/memory_token_store.h"
#include "support/notification_stand_in.h"
#include "widgets/user_list_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>
#include <functional>
#include <unistd.h>

namespace {

constexpr int kChats = 200;
constexpr int kFriends = 1000;

QNetworkReply* postMessage(QNetworkAccessManager& nam, const QString& origin,
                           const QByteArray& token, const QString& chatId, const char* type,
                           int n) {
    QNetworkRequest request(QUrl(origin + QStringLiteral("/api/messages")));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer " + token);
    const harness::Json body{{"chat_id", chatId.toStdString()},
                             {"chat_type", type},
                             {"sender_name", "Вера"},
                             {"text", "сообщение " + std::to_string(n)}};
    return nam.post(request, QByteArray::fromStdString(body.dump()));
}

// The poster's process: `rate` posts a second for `seconds`, round the server chats.
int runPoster(const QStringList& args) {
    const QString origin = args.value(0);
    const QByteArray token = args.value(1).toLatin1();
    const int seconds = args.value(2).toInt();
    const int rate = args.value(3).toInt();
    QNetworkAccessManager nam;
    QTimer tick;
    int sent = 0;
    const int total = seconds * rate;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Catches up to the rate the clock says, so that slow answers do not slow it.
        const int due = std::min<qint64>(total, clock.elapsed() * rate / 1000);
        for (; sent < due; ++sent) {
            // Named as the world seeds them.
            const QString chat =
                QStringLiteral("bench-group-%1").arg(sent % kChats, 2, 10, QChar('0'));
            QNetworkReply* reply = postMessage(nam, origin, token, chat, "group", sent);
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        }
        if (sent >= total)
            QTimer::singleShot(500, qApp, &QCoreApplication::quit);
    });
    tick.start(5);
    return QCoreApplication::exec();
}

// Calls `painted` after the first frame of `widget` for which `ready` holds.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget* widget, std::function<bool()> ready, std::function<void()> painted)
        : _ready(std::move(ready)), _painted(std::move(painted)) {
        widget->installEventFilter(this);
    }
    void arm() { _armed = true; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (_armed && event->type() == QEvent::Paint && _ready()) {
            _armed = false;
            QTimer::singleShot(0, this, [this] { _painted(); }); // after the paint's flush
        }
        return false;
    }

private:
    std::function<bool()> _ready;
    std::function<void()> _painted;
    bool _armed = false;
};

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    return harness::waitUntil(done, timeoutMs);
}

// Runs the event loop for `ms`, with no timer of its own waking it meanwhile.
void stay(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "post") {
        QCoreApplication app(argc, argv);
        return runPoster(app.arguments().mid(2));
    }
    if (argc > 1 && QByteArray(argv[1]) == "notifications") {
        // The desktop's notification service, in a process of its own.
        QCoreApplication app(argc, argv);
        NotificationStandIn service(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                    {QStringLiteral("actions"), QStringLiteral("body")});
        return service.registered() ? QCoreApplication::exec() : 1;
    }
    QApplication app(argc, argv);
    setupApplication();
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 10;
    const int windows = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const int probes = argc > 3 ? std::max(1, atoi(argv[3])) : 30;
    const int rate = argc > 4 ? std::max(0, atoi(argv[4])) : 50; // posts a second

    bench::World world;
    if (!world.start({0, kFriends, kChats, 0})) {
        std::fprintf(stderr, "cannot start the service\n");
        return 1;
    }
    MemoryTokenStore store{QString::fromLatin1(world.me().token)};
    ApiClient api(world.origin(), &store);
    AuthService auth(api);
    QCoro::waitFor(auth.init());
    VeskApp root(auth);
    root.resize(1100, 720);
    root.show();
    const auto home = [&] { return qobject_cast<HomeScreen*>(root.navigator().pageAt(0)); };
    if (!waitFor([&] { return home() && !home()->loading(); }, 30000) ||
        !waitFor([&] { return root.live().stream().isLive(); }, 10000)) {
        std::fprintf(stderr, "the home screen did not load or the stream did not open\n");
        return 1;
    }
    std::fprintf(stderr, "home: %lld friends, %lld servers\n", qlonglong(home()->friends().size()),
                 qlonglong(home()->groups().size()));

    const auto startPoster = [&](int forSeconds) {
        auto* poster = new QProcess(&app);
        poster->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        poster->start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("post"), world.origin(),
                       QString::fromLatin1(world.vera().token), QString::number(forSeconds),
                       QString::number(rate)});
        poster->waitForStarted();
        return poster;
    };

    // Posts are no reason to read the lists again: only friends, requests and servers are.
    int loadsDuringPosts = 0;
    QObject::connect(home(), &HomeScreen::loaded, [&] { ++loadsDuringPosts; });

    // CPU on the home screen while the posts come: this process's ticks over a window.
    const double tick = double(sysconf(_SC_CLK_TCK));
    const auto measureCpu = [&] {
        QList<double> cpu;
        for (int w = 0; w < windows; ++w) {
            QProcess* poster = startPoster(seconds + 1);
            stay(500); // the poster up to speed
            const qint64 before = totalTicks(threadTicks());
            QElapsedTimer clock;
            clock.start();
            stay(seconds * 1000);
            const double busy = double(totalTicks(threadTicks()) - before) / tick;
            cpu << 100.0 * busy / (double(clock.elapsed()) / 1000.0);
            poster->waitForFinished(30000);
            poster->deleteLater();
        }
        return cpu;
    };
    int counted = root.live().counts().total();
    const QList<double> cpu = measureCpu();
    waitFor([&] { return root.live().counts().total() > counted; }, 5000);
    counted = root.live().counts().total();

    // Post to badge painted, for the friend at the top of the rail, under the same load.
    UserListModel* rail = home()->rail()->friendsModel();
    const int veraRow = rail->rowOf(world.vera().id);
    QListView* friends = home()->rail()->friendsView();
    int expected = 0;
    QElapsedTimer sinceProbe;
    QList<double> latency;
    bool painted = false;
    PaintWatch watch(
        friends->viewport(),
        [&] { return rail->index(veraRow).data(UserListModel::UnreadRole).toInt() == expected; },
        [&] {
            latency << double(sinceProbe.nsecsElapsed()) / 1e6;
            painted = true;
        });
    QNetworkAccessManager nam;
    QProcess* poster = startPoster(probes / 4 + 5);
    stay(500);
    for (int probe = 0; probe < probes; ++probe) {
        expected = rail->index(veraRow).data(UserListModel::UnreadRole).toInt() + 1;
        painted = false;
        watch.arm();
        sinceProbe.start();
        QNetworkReply* reply = postMessage(nam, world.origin(), world.vera().token,
                                           world.privateChatId(), "private", probe);
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        if (!waitFor([&] { return painted; }, 5000)) {
            std::fprintf(stderr, "probe %d: the badge did not change\n", probe);
            return 1;
        }
        stay(200);
    }
    poster->waitForFinished(30000);

    // The same flood on a desktop with a notification service, as most have: every message
    // is a notification (one per chat, replaced).
    auto* service = new QProcess(&app);
    service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service->start(QCoreApplication::applicationFilePath(), {QStringLiteral("notifications")});
    if (!service->waitForStarted() ||
        !waitFor([&] { return root.desktop().notifier().available(); }, 10000)) {
        std::fprintf(stderr, "the notification service did not come\n");
        return 1;
    }
    const QList<double> cpuNotifying = measureCpu();

    std::printf("client CPU on the home screen, %d posts/s over %d chats: %s\n", rate, kChats,
                bench::summary(cpu, "% of one core").constData());
    std::printf("the same with a notification service on the bus: %s\n",
                bench::summary(cpuNotifying, "% of one core").constData());
    std::printf("post to badge painted: %s\n", bench::summary(latency).constData());
    std::printf("lists loaded while the posts came: %d\n", loadsDuringPosts);
    std::printf("unread in total at the end: %d\n", root.live().counts().total());
    return 0;
}
