#pragma once

#include "utils/result_slot.h"

#include <QCoroTask>
#include <QList>
#include <QStackedWidget>
#include <QVariant>
#include <memory>

// The stack of full-window pages. The top page is the one shown. A page pushed with
// `pushForResult` hands its result back when it is popped; a page removed without a
// result (replaceAll, or a pop without a value) completes with an invalid QVariant.
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    void push(QWidget* page);
    QCoro::Task<QVariant> pushForResult(QWidget* page);
    // Removes the top page (never the last one) and completes its waiter with `result`.
    void pop(const QVariant& result = {});
    // Removes every page and shows `page` alone.
    void replaceAll(QWidget* page);

    int depth() const { return static_cast<int>(_entries.size()); }
    QWidget* top() const { return _entries.isEmpty() ? nullptr : _entries.last().page; }
    QWidget* pageAt(int index) const { return _entries.at(index).page; }
    // Whether `page` is still on the stack: the "still shown" test of a screen after a wait.
    bool contains(const QWidget* page) const;

Q_SIGNALS:
    void topChanged(QWidget* page);

private:
    using Waiter = ResultSlot<QVariant>;
    struct Entry {
        QWidget* page;
        std::shared_ptr<Waiter> waiter;
    };
    void _add(QWidget* page, std::shared_ptr<Waiter> waiter);
    void _remove(const Entry& entry, const QVariant& result);

    QList<Entry> _entries;
};
