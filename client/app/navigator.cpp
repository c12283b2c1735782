#include "app/navigator.h"

#include <QCoreApplication>

#include <algorithm>

// Completion slot shared between the stack entry and the awaiting coroutine.
struct Navigator::Waiter {
    std::optional<QVariant> result;
    std::coroutine_handle<> handle;

    void complete(const QVariant& value) {
        if (result)
            return;
        result = value;
        if (handle) {
            // Resume from the event loop, after the navigation step has finished.
            auto h = std::exchange(handle, {});
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }
};

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) {}

Navigator::~Navigator() {
    // Pending waiters stay suspended: their screens go away with us.
    for (auto& entry : _entries) {
        if (entry.waiter)
            entry.waiter->handle = {};
    }
}

void Navigator::push(QWidget* page) {
    _add(page, nullptr);
}

QCoro::Task<QVariant> Navigator::pushForResult(QWidget* page) {
    // A plain pointer in the awaitable: g++ 12 releases a shared_ptr member of an aggregate
    // temporary in a co_await once too often. The local keeps the waiter alive.
    struct Awaitable {
        Waiter* waiter;
        bool await_ready() const noexcept { return waiter->result.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
        QVariant await_resume() const { return *waiter->result; }
    };
    const auto waiter = std::make_shared<Waiter>();
    _add(page, waiter);
    co_return co_await Awaitable{waiter.get()};
}

void Navigator::pop(const QVariant& result) {
    if (_entries.size() < 2)
        return;
    const Entry entry = _entries.takeLast();
    setCurrentWidget(_entries.last().page);
    _remove(entry, result);
    Q_EMIT topChanged(top());
}

void Navigator::replaceAll(QWidget* page) {
    const QList<Entry> old = std::exchange(_entries, {});
    _add(page, nullptr);
    for (const Entry& entry : old)
        _remove(entry, QVariant());
}

void Navigator::replaceFirst(QWidget* page) {
    if (_entries.isEmpty()) {
        _add(page, nullptr);
        return;
    }
    const Entry old = _entries.first();
    _entries.first() = {page, nullptr};
    insertWidget(0, page);
    if (_entries.size() == 1) {
        setCurrentWidget(page);
        page->setFocus();
    }
    _remove(old, QVariant());
    if (_entries.size() == 1)
        Q_EMIT topChanged(page);
}

bool Navigator::contains(const QWidget* page) const {
    return page && std::any_of(_entries.begin(), _entries.end(),
                               [page](const Entry& e) { return e.page == page; });
}

void Navigator::_add(QWidget* page, std::shared_ptr<Waiter> waiter) {
    _entries.append({page, std::move(waiter)});
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    Q_EMIT topChanged(page);
}

void Navigator::_remove(const Entry& entry, const QVariant& result) {
    removeWidget(entry.page);
    entry.page->hide();
    // Deferred: the page may be the one whose handler asked for the navigation.
    entry.page->deleteLater();
    if (entry.waiter)
        entry.waiter->complete(result);
}
