// What the desktop presence costs the window's thread: building it (the tray icon with its
// menu, the taskbar entry, the notifier) as start-up does; one shown change of the unread
// total (the taskbar told, and the tray's picture painted at the size a tray takes); the
// thread's CPU while the total changes 50 times a second; and one notification handed to
// the bus, with a stand-in notification service on it. Run by
// `scripts/bench desktop_presence [runs=15]`.
#include "bench_summary.h"

#include "app/app_setup.h"
#include "app/desktop_presence.h"
#include "platform/desktop_notifier.h"
#include "support/notification_stand_in.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

double sinceMs(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The window thread's CPU, in % of one core, over `seconds` of its event loop while a
// timer runs `tick` 50 times a second.
double cpuPercent(double seconds, const std::function<void()>& tick) {
    QTimer posts;
    posts.setTimerType(Qt::PreciseTimer);
    posts.setInterval(20);
    QObject::connect(&posts, &QTimer::timeout, tick);
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    const double before = threadCpuMs();
    posts.start();
    loop.exec();
    return (threadCpuMs() - before) / (seconds * 10);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setupApplication();
    const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 15;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // A desktop's notification service, on a connection of its own.
    NotificationStandIn service(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                {QStringLiteral("actions"), QStringLiteral("body")});
    if (!service.registered()) {
        std::fprintf(stderr, "no notification stand-in on the session bus\n");
        return 1;
    }

    QList<double> build, change, notify, busy, idle;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto presence = std::make_unique<DesktopPresence>(bus);
        build << sinceMs(timer);
        QCoreApplication::processEvents();
        // Without a gap every change shows: what one shown change costs.
        DesktopPresence eager(bus, nullptr, std::chrono::milliseconds(0));
        for (int count = 1; count <= 20; ++count) {
            timer.start();
            eager.setUnreadTotal(count);
            // As a tray takes the new picture.
            eager.tray().icon().icon().pixmap(22);
            change << sinceMs(timer);
            // Its zero gap ends.
            QCoreApplication::processEvents();
        }
        for (int n = 0; n < 20; ++n) {
            timer.start();
            presence->notifier().notify(QStringLiteral("chat%1").arg(n), QStringLiteral("Вера"),
                                        QStringLiteral("сообщение номер %1\nи дальше").arg(n));
            notify << sinceMs(timer);
        }
        int total = 0;
        idle << cpuPercent(1.0, [] {});
        busy << cpuPercent(1.0, [&] { presence->setUnreadTotal(++total); });
    }
    std::printf("desktop presence built: %s\n", bench::summary(build).constData());
    std::printf("one shown change of the unread total (taskbar told, tray picture painted): %s\n",
                bench::summary(change).constData());
    std::printf("window thread at 50 changes/s: %s; the same loop without them: %s\n",
                bench::summary(busy, "%").constData(), bench::summary(idle, "%").constData());
    std::printf("notification handed to the bus: %s\n", bench::summary(notify).constData());
    return 0;
}
