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

class Watcher : public QObject {
public:
    Watcher(QWindow* window, QByteArray label) : QObject(window), _label(std::move(label)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool frame =
            event->type() == QEvent::Expose || event->type() == QEvent::UpdateRequest;
        if (frame && !_done && static_cast<QWindow*>(watched)->isExposed()) {
            _done = true;
            // Queued: runs once this event has been handled, so after the paint and the flush.
            QTimer::singleShot(0, this, [this] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::fprintf(stderr, "%s %lld\n", _label.constData(),
                             static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
                std::fflush(stderr);
                deleteLater();
            });
        }
        return false;
    }

private:
    QByteArray _label;
    bool _done = false;
};

} // namespace

bool enabled() {
    static const bool on = qEnvironmentVariableIsSet("VESK_FRAME_PROBE");
    return on;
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
    handle->installEventFilter(new Watcher(handle, label));
    window->update(); // a frame follows even when nothing else changes
}

} // namespace frame_probe
