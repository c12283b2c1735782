#include "app/navigator.h"

#include <algorithm>

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) {}

Navigator::~Navigator() {
    // Pages still waited for end without a result, as if left with "Назад". Their waiters
    // resume from the event loop, after the screens around them are gone, and must check.
    for (auto& entry : _entries) {
        if (entry.waiter)
            entry.waiter->complete(QVariant());
    }
}

void Navigator::push(QWidget* page) {
    _add(page, nullptr);
}

QCoro::Task<QVariant> Navigator::pushForResult(QWidget* page) {
    auto waiter = Waiter::create();
    _add(page, waiter);
    return Waiter::wait(std::move(waiter));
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
