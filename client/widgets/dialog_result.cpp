/*
 * Turns the finished and destroyed signals of a dialog into one awaited result code. Both signals
 * feed a shared Slot: the first to arrive stores its code, cuts both connections and queues the
 * waiter. The coroutine frame and the connected lambdas each own a share of the slot, so it does
 * not depend on the dialog's lifetime.
 */
#include "widgets/dialog_result.h"

#include <QApplication>
#include <QDialog>
#include <coroutine>
#include <memory>
#include <utility>

namespace {

struct Slot {
    bool done = false;
    int code = QDialog::Rejected;
    std::coroutine_handle<> waiter;
    QMetaObject::Connection finished;
    QMetaObject::Connection destroyed;

    void complete(int value) {
        // The first code wins: a dialog accepted and then deleted stays accepted.
        if (done)
            return;
        done = true;
        code = value;
        QObject::disconnect(finished);
        QObject::disconnect(destroyed);
        if (auto h = std::exchange(waiter, {})) {
            // Resumed from the event loop: the waiter may delete the dialog we are in.
            QMetaObject::invokeMethod(
                qApp, [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }
};

// Holds a plain pointer (docs/coroutines.md). The caller's local shared_ptr keeps the
// slot alive.
struct SlotAwaitable {
    Slot* slot;
    // Without a suspension there would be no handle for complete() to resume.
    bool await_ready() const noexcept { return slot->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { slot->waiter = h; }
    int await_resume() const noexcept { return slot->code; }
};

} // namespace

QCoro::Task<int> waitForDialog(QDialog* dialog) {
    const auto slot = std::make_shared<Slot>();
    if (!dialog)
        co_return QDialog::Rejected;
    slot->finished = QObject::connect(dialog, &QDialog::finished, qApp,
                                      [slot](int code) { slot->complete(code); });
    slot->destroyed = QObject::connect(dialog, &QObject::destroyed, qApp,
                                       [slot] { slot->complete(QDialog::Rejected); });
    co_return co_await SlotAwaitable{slot.get()};
}
