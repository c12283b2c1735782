#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPersistentModelIndex>

class QAbstractItemView;

// What a screen reader meets in the message list: a list whose items are its rows, each
// named by the row's accessible text. The list lays out its own rows, so the toolkit's
// accessible lists, made for its stock views, do not fit it.
class MessageListAccessible : public QAccessibleWidget {
public:
    explicit MessageListAccessible(QAbstractItemView* view);
    ~MessageListAccessible() override;

    // Installs the factory that gives the message list this interface; once per process.
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    QAbstractItemView* _view() const;

    // One interface per row asked for, kept while the list lives.
    mutable QHash<QPersistentModelIndex, QAccessible::Id> _rows;
};
