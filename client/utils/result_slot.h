#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

// A one-shot result that one coroutine waits for: a page, dialog or sheet completes it
// when it closes. The waiter resumes from the event loop, never inside `complete`, so the
// producer may delete itself (or widgets around it) right after completing. The slot is
// shared, so it outlives whichever side goes first.
template <class T> class ResultSlot {
public:
    static std::shared_ptr<ResultSlot> create() { return std::make_shared<ResultSlot>(); }

    bool done() const { return _value.has_value(); }

    // Only the first call counts.
    void complete(T value) {
        if (_value)
            return;
        _value = std::move(value);
        if (auto h = std::exchange(_waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }

    // Completes with the value given to `complete`.
    static QCoro::Task<T> wait(std::shared_ptr<ResultSlot> slot) {
        // A plain pointer in the awaitable (docs/coroutines.md); `slot` keeps it alive.
        struct Awaitable {
            ResultSlot* slot;
            bool await_ready() const noexcept { return slot->done(); }
            void await_suspend(std::coroutine_handle<> h) noexcept { slot->_waiter = h; }
            T await_resume() const { return *slot->_value; }
        };
        co_return co_await Awaitable{slot.get()};
    }

private:
    std::optional<T> _value;
    std::coroutine_handle<> _waiter;
};
