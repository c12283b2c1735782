#include "app/frame_probe.h"

#include <QByteArray>
#include <QEvent>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <ctime>

namespace frame_probe {

namespace {

void print(const char* label) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "%s %lld\n", label,
                 static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    std::fflush(stderr);
}

// A shown window paints on its first expose; after that a top-level widget paints and
// flushes when its own (posted) update request is handled, which its window never sees.
class Watcher : public QObject {
public:
    Watcher(QWidget* window, QByteArray label)
        : QObject(window), _window(window), _label(std::move(label)) {
        window->installEventFilter(this);
        window->windowHandle()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const bool frame =
            event->type() == QEvent::Expose || event->type() == QEvent::UpdateRequest;
        if (frame && !_done && _window->windowHandle()->isExposed()) {
            _done = true;
            // Queued: runs once this event has been handled, so after the paint and the flush.
            QTimer::singleShot(0, this, [this] {
                print(_label.constData());
                _window->windowHandle()->removeEventFilter(this);
                deleteLater();
            });
        }
        return false;
    }

private:
    QWidget* _window;
    QByteArray _label;
    bool _done = false;
};

} // namespace

namespace {
bool on = false;
} // namespace

void enable() {
    on = true;
}

bool enabled() {
    return on;
}

void mark(const char* label) {
    if (enabled())
        print(label);
}

void markNextFrame(QWidget* window, const char* label) {
    static QSet<QByteArray> marked;
    if (!enabled() || !window || marked.contains(label))
        return;
    window = window->window();
    window->winId(); // the native window exists from here on
    QWindow* handle = window->windowHandle();
    if (!handle)
        return;
    marked.insert(label);
    new Watcher(window, label);
    window->update(); // a frame follows even when nothing else changes
}

} // namespace frame_probe
