#include "app/server_app.h"
#include "app/server_options.h"
#include "storage/storage_error.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesk_server"));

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
        // The port alone on its own line, so a parent process can read it.
        std::printf("%u\n", unsigned(port));
        std::fflush(stdout);
        return app.exec();
    } catch (const StorageError& e) {
        std::fprintf(stderr, "database %s: %s\n", qPrintable(options->databasePath), e.what());
        return 1;
    }
}
