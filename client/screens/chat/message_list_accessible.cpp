/*
 * Presents the message list to assistive technology as a list with one child per model row, date
 * separators included. A factory, installed once, creates the list interface for the view; child
 * then makes row interfaces on demand and registers them with QAccessible, keeping their ids in
 * _rows. Rows are held by persistent index, so an interface follows its row as others come and go.
 * The list's destructor deletes the registered interfaces.
 */
#include "screens/chat/message_list_accessible.h"

#include "screens/chat/message_list_view.h"

#include <QAbstractItemView>
#include <QPointer>

namespace {

// One row: its texts come from the model, its place from the view.
class RowAccessible : public QAccessibleInterface {
public:
    RowAccessible(QAbstractItemView* view, const QModelIndex& index) : _view(view), _index(index) {}

    // A client may hold this interface longer than the view or the row exists. The QPointer turns
    // null with the view and the persistent index turns invalid when its row is removed, so the
    // other methods check here before using either.
    bool isValid() const override { return _view && _index.isValid(); }
    // Rows have no QObject of their own, which is why child registers their interfaces explicitly.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return _view ? _view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return _view ? QAccessible::queryAccessibleInterface(_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name:
            return _index.data(Qt::AccessibleTextRole).toString();
        case QAccessible::Description:
            return _index.data(Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect local = _view->visualRect(_index);
        // visualRect is in viewport coordinates, so it is mapped from the viewport; mapping from
        // the view itself would be off by the frame.
        return QRect(_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        // The model gives separators no flags, so they are not focusable.
        state.focusable = (_index.flags() & Qt::ItemIsEnabled) != 0;
        // The view holds the keyboard focus; a row counts as focused when it is the view's current
        // one.
        state.focused = _view->hasFocus() && _view->currentIndex() == _index;
        // Rows scrolled out of the viewport still exist as children but are reported as invisible
        // and offscreen.
        state.invisible = !_view->viewport()->rect().intersects(_view->visualRect(_index));
        state.offscreen = state.invisible;
        return state;
    }

private:
    QPointer<QAbstractItemView> _view;
    QPersistentModelIndex _index;
};

QAccessibleInterface* messageListFactory(const QString& classname, QObject* object) {
    // Qt asks factories for an object's own class name and then for those of its base classes, so
    // an exact match also serves subclasses. Null lets other factories answer.
    if (classname != QLatin1String(MessageListView::staticMetaObject.className()))
        return nullptr;
    auto* view = qobject_cast<QAbstractItemView*>(object);
    return view ? new MessageListAccessible(view) : nullptr;
}

} // namespace

MessageListAccessible::MessageListAccessible(QAbstractItemView* view)
    : QAccessibleWidget(view, QAccessible::List) {}

MessageListAccessible::~MessageListAccessible() {
    // The registry owns the row interfaces, so they are removed by id and not with delete.
    for (QAccessible::Id id : std::as_const(_rows))
        QAccessible::deleteAccessibleInterface(id);
}

void MessageListAccessible::install() {
    // The static's initialiser runs once, so further calls do not add the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&messageListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QAbstractItemView* MessageListAccessible::_view() const {
    return static_cast<QAbstractItemView*>(widget());
}

int MessageListAccessible::childCount() const {
    const QAbstractItemModel* model = _view()->model();
    // A view without a model has no children, which also keeps child from using a null model.
    return model ? model->rowCount(_view()->rootIndex()) : 0;
}

QAccessibleInterface* MessageListAccessible::child(int index) const {
    if (index < 0 || index >= childCount())
        return nullptr;
    const QPersistentModelIndex row(_view()->model()->index(index, 0, _view()->rootIndex()));
    // The same row must yield the same interface each time: clients compare them, and indexOfChild
    // searches by pointer.
    if (const auto known = _rows.constFind(row); known != _rows.cend())
        return QAccessible::accessibleInterface(*known);
    auto* made = new RowAccessible(_view(), row);
    _rows.insert(row, QAccessible::registerAccessibleInterface(made));
    return made;
}

int MessageListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    for (auto it = _rows.cbegin(); it != _rows.cend(); ++it) {
        // Looks only among interfaces child has already made. One whose row has since been removed
        // is found but answers -1.
        if (QAccessible::accessibleInterface(it.value()) == child)
            return it.key().isValid() ? it.key().row() : -1;
    }
    return -1;
}

QAccessibleInterface* MessageListAccessible::childAt(int x, int y) const {
    // The point arrives in screen coordinates, while indexAt expects viewport ones. A point
    // between or below rows gives no child.
    const QPoint local = _view()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = _view()->indexAt(local);
    return index.isValid() ? child(index.row()) : nullptr;
}
