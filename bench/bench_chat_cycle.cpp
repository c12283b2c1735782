// A long day of conversations: the servers' text channels of 5,000 messages each opened
// one after the other against the real service, each until its newest message is
// painted, then closed; the client's resident memory after each close once the heap has
// handed its free pages back, and what it grows by per conversation after the first few.
// Run: scripts/bench chat_cycle [chats=50] [messages=5000]

#include "bench_world.h"

#include "app/app_setup.h"
#include "platform/memory_release.h"
#include "screens/chat/message_list_model.h"
#include "screens/chat/message_list_view.h"
#include "screens/chat_screen.h"
#include "support/client_fixture.h"

#include <QApplication>
#include <QVBoxLayout>
#include <malloc.h>

namespace {

bool newestShown(MessageListView* list) {
    const int rows = list->model()->rowCount();
    return rows > 0 &&
           list->viewport()->rect().intersects(list->visualRect(list->model()->index(rows - 1, 0)));
}

struct Held {
    double rssMiB;
    double heapKiB; // allocated and not freed
};

// Closed screens and sockets gone, the heap trimmed: what stays.
Held settled() {
    harness::waitUntil([] { return false; }, 100);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::releaseFreeMemory();
    const struct mallinfo2 heap = mallinfo2();
    return {bench::rssMiB(), double(heap.uordblks + heap.hblkhd) / 1024.0};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setupApplication();
    const int chats = argc > 1 ? std::max(6, atoi(argv[1])) : 50;
    const int messages = argc > 2 ? std::max(1, atoi(argv[2])) : 5000;
    std::printf("load at the start %s\n", bench::load().constData());

    bench::World world;
    if (!world.start({0, 0, chats, 0, messages})) {
        std::fprintf(stderr, "cannot start the service\n");
        return 1;
    }
    // Signed in, with the shared objects the root offers and its look.
    ServiceLink link(world.origin(), QString::fromLatin1(world.me().token));
    ClientObjects client(link.api);
    QCoro::waitFor(client.auth.init());

    QWidget window;
    window.resize(900, 700);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    harness::waitUntil([&] { return window.isVisible(); });

    const Held before = settled();
    QList<Held> held;
    for (int chat = 0; chat < chats; ++chat) {
        auto* screen = new ChatScreen(
            client.scope, bench::World::groupId(chat), QStringLiteral("Сервер %1").arg(chat), false,
            [] {}, &window);
        layout->addWidget(screen);
        MessageListView* list = screen->listView();
        if (!harness::waitUntil(
                [&] { return screen->model()->messageCount() > 0 && newestShown(list); }, 30000)) {
            std::fprintf(stderr, "conversation %d did not open: %lld listed\n", chat,
                         static_cast<long long>(screen->model()->messageCount()));
            return 1;
        }
        harness::waitUntil([] { return false; }, 50);
        delete screen;
        held << settled();
    }
    const int warm = 5;
    const auto perChatKiB = [&](double Held::*field, double unit) {
        return (held.last().*field - held[warm - 1].*field) * unit / (chats - warm);
    };
    std::printf("%d conversations of %d messages opened and closed\n", chats, messages);
    std::printf("RSS before the first %.1f MiB, after it %.1f MiB, after %d %.1f MiB, after %d "
                "%.1f MiB\n",
                before.rssMiB, held.first().rssMiB, warm, held[warm - 1].rssMiB, chats,
                held.last().rssMiB);
    std::printf("heap in use before the first %.0f KiB, after it %.0f KiB, after %d %.0f KiB, "
                "after %d %.0f KiB\n",
                before.heapKiB, held.first().heapKiB, warm, held[warm - 1].heapKiB, chats,
                held.last().heapKiB);
    std::printf("growth per conversation after the first %d: RSS %.1f KiB, heap in use %.1f KiB\n",
                warm, perChatKiB(&Held::rssMiB, 1024.0), perChatKiB(&Held::heapKiB, 1.0));
    // A closed conversation's socket may wait up to 10 s for the service to end the
    // connection: what stays after that.
    harness::waitUntil([] { return false; }, 11000);
    const Held later = settled();
    std::printf("11 s later: RSS %.1f MiB, heap in use %.0f KiB\n", later.rssMiB, later.heapKiB);
    std::printf("load at the end %s\n", bench::load().constData());
    std::printf("where it lies:\n%s",
                bench::rssParts(QCoreApplication::applicationPid(), 12).constData());
    return 0;
}
