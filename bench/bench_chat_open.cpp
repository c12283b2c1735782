// Opening a long private chat against the real service, as the click on a friend does:
// from building the conversation screen to the first frame that shows the newest message
// (the service's read, the transfer, the parse and the paint all included); then searches
// typed at once, until their first matches are painted; the client's RSS then and once it
// has settled (freed buffers handed back to the system); and one message posted by the
// other user over
// the service, from the post to its row painted.
// Run: scripts/with-display build/bench/bench_chat_open [messages=50000] [runs=7]

#include "bench_world.h"

#include "app/app_scope.h"
#include "app/app_setup.h"
#include "app/navigator.h"
#include "screens/chat/message_list_model.h"
#include "screens/chat/message_list_view.h"
#include "screens/chat_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "services/avatar_loader.h"
#include "services/database_service.h"
#include "services/draft_store.h"
#include "services/update_state.h"
#include "support/memory_token_store.h"
#include "theme/app_theme.h"
#include "theme/toolkit_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

namespace {

// Calls `done` once a frame of `list` has been painted that satisfies `shown`.
class FrameWatch : public QObject {
public:
    FrameWatch(MessageListView* list, std::function<bool()> shown)
        : _list(list), _shown(std::move(shown)) {
        list->viewport()->installEventFilter(this);
    }
    bool painted() const { return _painted; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_pending && !_painted && _shown()) {
            _pending = true;
            // After this paint and its flush.
            QTimer::singleShot(0, this, [this] { _painted = true; });
        }
        return false;
    }

private:
    MessageListView* _list;
    std::function<bool()> _shown;
    bool _pending = false;
    bool _painted = false;
};

const char* const kQueries[] = {"ВЕЧЕРОМ", "#123", "#0"};
constexpr int kQueryCount = 3;

bool lastRowShown(MessageListView* list) {
    const int rows = list->model()->rowCount();
    return rows > 0 &&
           list->viewport()->rect().intersects(list->visualRect(list->model()->index(rows - 1, 0)));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setupApplication();
    const int messages = argc > 1 ? std::max(1, atoi(argv[1])) : 50000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 7;

    bench::World world;
    if (!world.start({messages, 0, 0, 0})) {
        std::fprintf(stderr, "cannot start the service\n");
        return 1;
    }
    MemoryTokenStore store{QString::fromLatin1(world.me().token)};
    ApiClient api(world.origin(), &store);
    AuthService auth(api);
    QCoro::waitFor(auth.init());
    AppTheme theme;
    // The chat screen's look comes from the application sheet, as under the root.
    applyToolkitTheme(ToolkitTheme::forMode(theme.isDark()));
    DatabaseService db(api);
    Navigator nav;
    UpdateState updates;
    AvatarLoader avatars;
    DraftStore drafts;
    AppScope scope{auth, theme, db, nav, updates, avatars, drafts};
    harness::Http vera(world.server());

    QList<double> open, live, liveAnswered, liveInserted;
    QList<double> search[kQueryCount];
    qsizetype listed = 0; // the most messages the conversation held during a search
    double rssOpen = 0, rssSearch = 0, rssSettled = 0;
    QByteArray rssSearchParts;
    for (int run = 0; run < runs; ++run) {
        QWidget window;
        window.resize(900, 700);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.show();
        harness::waitUntil([&] { return window.isVisible(); });

        QElapsedTimer timer;
        timer.start();
        auto* screen = new ChatScreen(
            scope, world.privateChatId(), "Вера", true, [] {}, &window);
        layout->addWidget(screen);
        MessageListView* list = screen->listView();
        FrameWatch opened(list, [&] { return lastRowShown(list); });
        if (!harness::waitUntil([&] { return opened.painted(); }, 30000)) {
            std::fprintf(stderr, "the conversation did not open\n");
            return 1;
        }
        open << timer.nsecsElapsed() / 1e6;
        std::fprintf(stderr, "open: %.1f ms, %lld listed\n", open.last(),
                     static_cast<long long>(screen->model()->messageCount()));
        rssOpen = std::max(rssOpen, bench::rssMiB());

        // Searches typed at once, as the user does: a common word, a rare tag, and the
        // oldest message's tag, too short for the index. Until the first matches are painted.
        for (int q = 0; q < kQueryCount; ++q) {
            for (QAbstractButton* b : screen->findChildren<QAbstractButton*>()) {
                if (b->accessibleName() == QStringLiteral("Поиск"))
                    b->click();
            }
            const QString query = QString::fromUtf8(kQueries[q]);
            FrameWatch found(list, [&] {
                const MessageListModel* shown = screen->shownModel();
                return shown->rowCount() > 0 && shown->messageAt(shown->rowCount() - 1)
                                                    .text.toLower()
                                                    .contains(query.toLower());
            });
            timer.restart();
            screen->findChild<QLineEdit*>(QStringLiteral("chatSearch"))->setText(query);
            if (!harness::waitUntil([&] { return found.painted(); }, 30000)) {
                std::fprintf(stderr, "the search for %s showed nothing\n", kQueries[q]);
                return 1;
            }
            search[q] << timer.nsecsElapsed() / 1e6;
            rssSearch = std::max(rssSearch, bench::rssMiB());
            listed = std::max(listed, screen->model()->messageCount());
            harness::waitUntil([] { return false; }, 300);
            if (bench::rssMiB() > rssSettled) {
                rssSettled = bench::rssMiB();
                rssSearchParts = bench::rssParts(QCoreApplication::applicationPid(), 8);
            }
            for (QAbstractButton* b : screen->findChildren<QAbstractButton*>()) {
                if (b->accessibleName() == QStringLiteral("Закрыть поиск"))
                    b->click();
            }
        }
        // Live: the other user posts; their message's row painted here. The first one only
        // shows the room is joined.
        for (int i = 0; i < 6; ++i) {
            const QString text = QStringLiteral("живое %1.%2").arg(run).arg(i);
            FrameWatch shown(list, [&] {
                const auto* m = screen->model();
                return m->rowCount() > 0 && m->messageAt(m->rowCount() - 1).text == text &&
                       lastRowShown(list);
            });
            // Where the time goes: the post's answer, the row in the model, the row painted.
            double insertedMs = -1;
            const auto inserted =
                QObject::connect(screen->model(), &QAbstractItemModel::rowsInserted, [&] {
                    if (insertedMs < 0)
                        insertedMs = timer.nsecsElapsed() / 1e6;
                });
            // As in a chat at rest: the glide to the end that the previous message started
            // is over (a row that comes during it shows as the glide reaches it).
            harness::waitUntil(
                [&] { return list->scrollAnimation()->state() == QAbstractAnimation::Stopped; });
            timer.restart();
            vera.post("/api/messages",
                      {{"chat_id", world.privateChatId().toStdString()},
                       {"chat_type", "private"},
                       {"sender_name", "Вера"},
                       {"text", text.toStdString()}},
                      world.vera().token);
            const double answeredMs = timer.nsecsElapsed() / 1e6;
            if (!harness::waitUntil([&] { return shown.painted(); }, 10000)) {
                std::fprintf(stderr, "the live message did not show\n");
                return 1;
            }
            QObject::disconnect(inserted);
            if (i > 0) {
                live << timer.nsecsElapsed() / 1e6;
                liveAnswered << answeredMs;
                liveInserted << insertedMs;
            }
        }
        delete screen;
    }
    std::printf("open %d messages, click to newest painted: %s\n", messages,
                bench::summary(open).constData());
    for (int q = 0; q < kQueryCount; ++q) {
        std::printf("search \"%s\", typed to first matches painted: %s\n", kQueries[q],
                    bench::summary(search[q]).constData());
    }
    std::printf("  the conversation held at most %lld of %d messages meanwhile\n",
                static_cast<long long>(listed), messages);
    std::printf("live message, post to row painted (post call included): %s\n",
                bench::summary(live).constData());
    std::printf("  of which the post answered: %s\n", bench::summary(liveAnswered).constData());
    std::printf("  of which the row in the model: %s\n", bench::summary(liveInserted).constData());
    std::printf("client RSS: %.1f MiB after open, %.1f MiB at most as matches are painted, "
                "%.1f MiB at most 300 ms later\n",
                rssOpen, rssSearch, rssSettled);
    std::printf("where that lies:\n%s", rssSearchParts.constData());
    return 0;
}
