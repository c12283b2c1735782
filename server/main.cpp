#include "app/server_app.h"
#include "app/server_options.h"
#include "http/request_log.h"
#include "storage/storage_error.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Every connection is a descriptor: take all the process may have, not the default 1024.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Qt's own event loop instead of GLib's: with hundreds of sockets whose write
    // notifiers come and go on every event, GLib's source bookkeeping costs more than
    // the work itself.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    RequestLog::takeQtMessages();
    QCoreApplication::setApplicationName(QStringLiteral("vesk_server"));
    // Refused upgrades and dropped clients are routine here; one request line says enough.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver*.warning=false\n"
                                                    "qt.websockets*.warning=false"));
    raiseDescriptorLimit();

    QString error;
    const auto options = ServerOptions::parse(QCoreApplication::arguments(), &error);
    if (!options) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    try {
        ServerApp server(*options);
        const quint16 port = server.start();
        if (port == 0) {
            std::fprintf(stderr, "cannot listen on %s port %u\n",
                         qPrintable(options->listen.toString()), unsigned(options->port));
            return 1;
        }
        // SIGTERM and SIGINT end the server from the event loop, between two requests.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
            std::signal(SIGTERM, onTerminate);
            std::signal(SIGINT, onTerminate);
        }
        QSocketNotifier terminate(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&terminate, &QSocketNotifier::activated, &app, [&] {
            terminate.setEnabled(false);
            server.shutDown([] { QCoreApplication::quit(); });
        });
        // The port alone on its own line, so a parent process can read it.
        std::printf("%u\n", unsigned(port));
        std::fflush(stdout);
        return app.exec();
    } catch (const StorageError& e) {
        std::fprintf(stderr, "database %s: %s\n", qPrintable(options->database.shown()), e.what());
        return 1;
    }
}
