/*
 * Lays out, scrolls and paints a list of rows of differing heights, where scroll bar values are
 * content pixels. Row heights start as estimates in _heights and are replaced by exact ones as
 * rows come into view, so a long list is never measured in full. Changes to rows or width follow
 * one pattern: take an anchor (the row at the top and the pixels scrolled past its start, or the
 * fact that the view is at its end), update the heights, then put the bar back by that anchor.
 * _pending carries the anchor between the model's "about to" signal and the one after the change.
 * _wholesale marks all heights as stale until _ensureLayout() rebuilds them. Mouse presses, Enter
 * and the context menu are turned into expanding a long message or asking for its actions.
 */
#include "screens/chat/message_list_view.h"

#include "screens/chat/message_delegate.h"
#include "screens/chat/message_list_accessible.h"
#include "screens/chat/message_list_model.h"
#include "widgets/chat_bubble.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>

namespace {
// How close to the top a scroll asks for older messages.
constexpr int kNearTopPx = 400;
} // namespace

MessageListView::MessageListView(QWidget* parent)
    : QAbstractItemView(parent), _delegate(new MessageDelegate(this)),
      _scroll(new QPropertyAnimation(this)), _longPress(new QTimer(this)) {
    MessageListAccessible::install();
    setAccessibleName(QStringLiteral("Сообщения"));
    // The view does not take ownership of its delegate; the parent given in the initialiser list
    // is what frees it.
    setItemDelegate(_delegate);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // The list fills its own background, so that a scroll moves the pixels it has and
    // paints only the strip it uncovers (a see-through viewport is repainted whole).
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    _delegate->setBaseFont(font());

    // The glide drives the bar's own value property, so each frame takes the same path as a scroll
    // by hand: valueChanged, then scrollContentsBy().
    _scroll->setTargetObject(verticalScrollBar());
    _scroll->setPropertyName("value");
    _scroll->setDuration(kScrollMs);
    _scroll->setEasingCurve(QEasingCurve::OutCubic);

    // A glide passing near the top asks for nothing, and neither does a list that fits the view
    // (maximum 0). Otherwise each value change below the threshold emits again, so one slow scroll
    // can send nearTop many times.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value < kNearTopPx && verticalScrollBar()->maximum() > 0 &&
            _scroll->state() != QAbstractAnimation::Running)
            Q_EMIT nearTop();
    });

    _longPress->setSingleShot(true);
    _longPress->setInterval(kLongPressMs);
    connect(_longPress, &QTimer::timeout, this, [this] {
        // Clearing this keeps the release that follows from also expanding the message.
        _pressExpandRow = -1; // the press opened the actions instead
        // The id is taken out before the signal goes, so whatever the receiver runs finds no press
        // still pending.
        if (const auto id = std::exchange(_pressId, std::nullopt))
            Q_EMIT actionsRequested(*id);
    });
}

void MessageListView::setModel(QAbstractItemModel* model) {
    // Without this, a previous model that lives on would keep overwriting _pending and removing
    // heights through the lambdas connected below.
    if (QAbstractItemModel* old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QAbstractItemView::setModel(model);
    // The flag is needed because a new model may have as many rows as the old one, and
    // _ensureLayout() would then take the old heights as current.
    _wholesale = true;
    if (!model)
        return;
    // Taken before the rows change, so the rows the user looks at can be found again.
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this] { _pending = _anchor(); });
    // What survives a reset is whether the view was at its end; if it was, _place() moves it to
    // the new end.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        _pending = _anchor();
        _pending.row = -1; // row numbers mean nothing after a reset
    });
    // rowsAboutToBeRemoved() has already turned _pending into a row number that is valid after the
    // removal. The heights must go first, because _restore() reads the new range and the anchor's
    // top from them.
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                if (!_wholesale && _heights.count() > last)
                    _heights.remove(first, last - first + 1);
                _restore(_pending);
            });
}

int MessageListView::_rowWidth() const {
    // The scroll bar's room is always kept free, so its coming and going never changes
    // the width rows are measured at.
    return qMax(0, contentsRect().width() - verticalScrollBar()->sizeHint().width());
}

// Zero without a model, which lets the layout and scroll range code run before a model is set.
int MessageListView::_rowCount() const {
    return model() ? model()->rowCount(rootIndex()) : 0;
}

// The height a row has until it comes near the screen. It may differ from what _exact() gives;
// _measureVisible() corrects it when the row is about to be painted.
int MessageListView::_estimate(int row) const {
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, _rowWidth(), 0);
    return _delegate->sizeHint(option, model()->index(row, 0, rootIndex())).height();
}

int MessageListView::_exact(int row) const {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = QRect(0, 0, viewport()->width(), 0);
    return _delegate->measure(option, model()->index(row, 0, rootIndex()));
}

// Makes _heights match the model; callers that read heights go through here first, often by way of
// _top(). A rebuild asks the delegate about all rows, so inserts, removals and data changes patch
// _heights themselves and leave _wholesale unset when they can.
void MessageListView::_ensureLayout() const {
    const int rows = _rowCount();
    if (!_wholesale && _heights.count() == rows)
        return;
    QList<int> heights(rows);
    for (int row = 0; row < rows; ++row)
        heights[row] = _estimate(row);
    _heights.assign(std::move(heights));
    _wholesale = false;
}

int MessageListView::_top(int row) const {
    _ensureLayout();
    return _heights.top(row);
}

// The top of the row after the last one is the total height: rows of 30, 80 and 50 pixels have
// tops 0, 30 and 110, and _top(3) is 160.
int MessageListView::contentHeight() const {
    return _top(_rowCount());
}

int MessageListView::_rowAtY(int y) const {
    _ensureLayout();
    return _heights.rowAt(y);
}

// Has to be called while _heights still describes the rows on screen, so before a change is
// applied to it.
MessageListView::Anchor MessageListView::_anchor() const {
    const QScrollBar* bar = verticalScrollBar();
    Anchor anchor;
    // A list that fits the view has maximum 0 and does not count as being at its end, so it keeps
    // its top row when it grows.
    anchor.atEnd = bar->maximum() > 0 && bar->value() >= bar->maximum();
    // Stale heights cannot tell which row is at the top, so the anchor then carries just atEnd.
    if (_wholesale || _heights.count() != _rowCount())
        return anchor;
    anchor.row = _rowAtY(bar->value());
    // A date separator may move away when older messages come above it: the message
    // below it is what the user reads.
    if (anchor.row >= 0 && anchor.row + 1 < _rowCount() &&
        !(model()->flags(model()->index(anchor.row, 0, rootIndex())) & Qt::ItemIsEnabled))
        ++anchor.row;
    // Negative when a separator was stepped over. With the bar at 10 and a separator 30 pixels
    // tall, the message below starts at 30 and the offset is -20; if older rows push that message
    // to 1030, the bar goes to 1010 and the message stays at the same height on screen.
    if (anchor.row >= 0)
        anchor.offset = bar->value() - _top(anchor.row);
    return anchor;
}

void MessageListView::_restore(const Anchor& anchor) {
    _place(anchor);
    viewport()->update();
}

// A running glide wins over the anchor and is pointed at the new end instead of being cut off.
// Next comes staying at the end, then keeping the anchor row in place. With none of these the bar
// keeps its value, limited to the new range.
void MessageListView::_place(const Anchor& anchor) {
    // The range must fit the new content first, or setValue() would clamp the target to the old
    // maximum.
    updateGeometries();
    QScrollBar* bar = verticalScrollBar();
    if (_scroll->state() == QAbstractAnimation::Running)
        _scroll->setEndValue(bar->maximum());
    else if (anchor.atEnd)
        bar->setValue(bar->maximum());
    else if (anchor.row >= 0 && anchor.row < _rowCount())
        bar->setValue(_top(anchor.row) + anchor.offset);
}

void MessageListView::animateToEnd() {
    _ensureLayout();
    updateGeometries();
    QScrollBar* bar = verticalScrollBar();
    // The old glide is stopped before the start value is read, so a second call continues from
    // where the bar is now.
    _scroll->stop();
    _scroll->setStartValue(bar->value());
    _scroll->setEndValue(bar->maximum());
    // Already there (a new row at the end has scrolled in with its insert): nothing to
    // glide, so no frames of it either.
    _scroll->setDuration(bar->value() == bar->maximum() ? 0 : kScrollMs);
    _scroll->start();
}

void MessageListView::jumpToEnd() {
    // A glide left running would overwrite the jump on its next frame.
    _scroll->stop();
    _ensureLayout();
    updateGeometries();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void MessageListView::doItemsLayout() {
    // Taken before _ensureLayout(), as the bar's value refers to the positions the rows had until
    // now.
    const Anchor anchor = _anchor();
    _ensureLayout();
    QAbstractItemView::doItemsLayout();
    _restore(anchor);
}

void MessageListView::reset() {
    QAbstractItemView::reset();
    // Set even if the row count is unchanged, since the rows themselves may differ. _restore()
    // then rebuilds the heights on its way to the new scroll range.
    _wholesale = true;
    _restore(_pending);
    _pending = {};
}

void MessageListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex())
        return;
    const int count = end - start + 1;
    // The model already counts the new rows here. With 100 known heights and 3 rows inserted it
    // must report 103; another number means the heights missed a change, and all of them are
    // estimated again.
    if (_wholesale || _heights.count() != _rowCount() - count) {
        _wholesale = true;
        _restore(_pending);
        _pending = {};
        return;
    }
    // A live message is about to be shown: measured now, so its first paint finds every
    // height final and paints only its own strip.
    const bool exact = count <= kExactInsertRows;
    QList<int> added;
    added.reserve(count);
    for (int row = start; row <= end; ++row)
        added.append(exact ? _exact(row) : _estimate(row));
    // Must come before _place(), which reads both the range and the anchor's top from _heights.
    // When 20 older rows are inserted at 0, an anchor on row 5 becomes row 25 and the same message
    // stays under the user's eyes.
    _heights.insert(start, added);
    // Rows above the anchor push it down by their height.
    if (_pending.row >= start)
        _pending.row += count;
    // Not _restore(), which would repaint the whole viewport; the strip that needs paint is worked
    // out below.
    _place(_pending);
    _pending = {};
    // The rows above the new ones are where the scroll put them (it repaints what it
    // uncovers); the new rows and everything below them are painted anew.
    const int from = qMax(0, _top(start) - verticalOffset());
    // New rows that start below the viewport need no paint. With the first one at 1500, the bar at
    // 1000 and a viewport of 600, painting starts at 500 and covers the last 100 pixels.
    if (from < viewport()->height())
        viewport()->update(QRect(0, from, viewport()->width(), viewport()->height() - from));
}

// Runs while the model still has the rows, so the anchor can be found; its row is then rewritten
// to the number it will have after the removal.
void MessageListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    _pending = _anchor();
    // Removing rows 2 to 4 turns an anchor on row 10 into row 7, while an anchor on row 3 becomes
    // row 2, the first row that moves up into the gap.
    if (_pending.row > end) {
        _pending.row -= end - start + 1;
    } else if (_pending.row >= start) {
        // The anchor row goes: the first row after the removed ones takes its place.
        _pending.row = start;
        _pending.offset = 0;
    }
}

// Changed rows go back to estimates, and the next paint measures those in view. If the heights are
// already stale nothing is done here, as the coming rebuild asks for all of them anyway.
void MessageListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>& roles) {
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    if (!topLeft.isValid() || _wholesale || _heights.count() != _rowCount())
        return;
    // Taken before the loop, because set() moves the tops of the rows below.
    const Anchor anchor = _anchor();
    bool changed = false;
    // set() stands first in the "or", so it still runs for each row after one has changed.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
        changed = _heights.set(row, _estimate(row)) || changed;
    if (changed)
        _restore(anchor);
}

void MessageListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    // A screen reader follows the row the keyboard moves to.
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        // The child number is the row number, separators included.
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
}

// Measures the rows in view exactly and returns true if a height changed. The bar is then moved by
// `anchor`, which can bring unmeasured rows into view, so one call may not be enough.
bool MessageListView::_measureVisible(const Anchor& anchor) {
    _ensureLayout();
    const int rows = _rowCount();
    const QScrollBar* bar = verticalScrollBar();
    const int bottom = bar->value() + viewport()->height();
    int first = _rowAtY(bar->value());
    if (first < 0)
        first = 0;
    bool changed = false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The position is summed from the exact heights as they are found, so rows that turn out
    // shorter than estimated let the loop go on to further rows until the viewport is filled.
    int y = _top(first);
    for (int row = first; row < rows && y < bottom; ++row) {
        option.rect = QRect(0, 0, viewport()->width(), _heights.height(row));
        const int exact = _delegate->measure(option, model()->index(row, 0, rootIndex()));
        changed = _heights.set(row, exact) || changed;
        y += exact;
    }
    if (changed) {
        // Runs inside a paint: with the bar's signals on, moving it would scroll the viewport's
        // pixels in mid-paint and could emit nearTop.
        const QSignalBlocker block(verticalScrollBar());
        _restore(anchor);
    }
    return changed;
}

void MessageListView::paintEvent(QPaintEvent* event) {
    if (!model())
        return;
    // Rows about to be shown are measured exactly first; a row that grew or shrank
    // moves the rows below it, never the one the user looks at.
    bool changed = false;
    // At the end of the list, six rows estimated at 100 pixels that measure 60 shrink the content
    // by 240; the bar moves up by as much and shows rows above that the next pass has to measure.
    // The limit keeps a paint from looping without end.
    for (int pass = 0; pass < 3 && _measureVisible(_anchor()); ++pass)
        changed = true;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // After a height change, rows outside the exposed strip may have moved as well.
    const QRect area = changed ? viewport()->rect() : event->rect();
    // The viewport is marked opaque, so Qt does not clear it; without this fill, the space no row
    // covers would keep old pixels.
    painter.fillRect(area, viewport()->palette().brush(viewport()->backgroundRole()));
    const int offset = verticalOffset();
    const int rows = _rowCount();
    const int first = qMax(0, _rowAtY(offset + area.top()));
    int last = -1;
    for (int row = first; row < rows && _top(row) - offset <= area.bottom(); ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        option.rect = QRect(0, _top(row) - offset, viewport()->width(), _heights.height(row));
        option.state = QStyle::State_Enabled;
        if (index == currentIndex() && hasFocus())
            option.state |= QStyle::State_HasFocus;
        _delegate->paint(&painter, option, index);
        last = row;
    }
    // Sent by each paint that reaches the last row, so the same id can come repeatedly. A repaint
    // of a strip higher up does not count, and a separator has no id to send.
    if (last >= 0 && last == rows - 1) {
        const QString id =
            model()->index(last, 0, rootIndex()).data(MessageListModel::MessageIdRole).toString();
        if (!id.isEmpty())
            Q_EMIT newestPainted(id);
    }
}

void MessageListView::updateGeometries() {
    QScrollBar* bar = verticalScrollBar();
    const int page = viewport()->height();
    bar->setSingleStep(24);
    bar->setPageStep(page);
    // Content of 2000 pixels in a viewport of 600 gives 0 to 1400; content that fits gives 0 to 0.
    // A smaller maximum can pull the value down with it, which scrolls the view, so anchors are
    // taken before this runs.
    bar->setRange(0, qMax(0, contentHeight() - page));
    QAbstractItemView::updateGeometries();
}

// Moves the pixels already drawn, leaving the uncovered strip to paintEvent(). There is no
// sideways scroll, so dx is ignored.
void MessageListView::scrollContentsBy(int dx, int dy) {
    Q_UNUSED(dx);
    viewport()->scroll(0, dy);
}

bool MessageListView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
        // Rows look the same under the pointer: the toolkit would repaint the row the
        // pointer leaves and the one it enters for nothing.
        return true;
    default:
        return QAbstractItemView::viewportEvent(event);
    }
}

void MessageListView::verticalScrollbarValueChanged(int) {
    // Nothing: the toolkit would find the row under a resting pointer again and repaint
    // two rows on every scroll, a new message's included. Older rows come on nearTop.
}

int MessageListView::horizontalOffset() const {
    return 0;
}

int MessageListView::verticalOffset() const {
    return verticalScrollBar()->value();
}

bool MessageListView::isIndexHidden(const QModelIndex&) const {
    return false;
}

QRect MessageListView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model() || index.row() >= _rowCount())
        return {};
    // _top() also brings the layout up to date, which the height read on the next line depends on.
    const int top = _top(index.row()) - verticalOffset();
    return QRect(0, top, viewport()->width(), _heights.height(index.row()));
}

QModelIndex MessageListView::indexAt(const QPoint& point) const {
    if (!model() || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    const int row = _rowAtY(point.y() + verticalOffset());
    return row < 0 ? QModelIndex() : model()->index(row, 0, rootIndex());
}

// For a row from 1000 to 1080 and a page of 600, the targets are 1000 at the top, 480 at the
// bottom and 740 in the centre. EnsureVisible leaves the bar alone if the row is already wholly in
// view.
void MessageListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.row() >= _rowCount())
        return;
    _ensureLayout();
    updateGeometries();
    QScrollBar* bar = verticalScrollBar();
    const int row = index.row();
    const int page = viewport()->height();
    const int top = _top(row);
    const int height = _heights.height(row);
    int value = bar->value();
    switch (hint) {
    case PositionAtTop:
        value = top;
        break;
    case PositionAtBottom:
        value = top + height - page;
        break;
    case PositionAtCenter:
        value = top + height / 2 - page / 2;
        break;
    case EnsureVisible:
        if (top < value)
            value = top;
        else if (top + height > value + page)
            value = top + height - page;
        break;
    }
    bar->setValue(value);
    // Measured now, so the row's place is final before anyone asks for it.
    Anchor anchor;
    anchor.row = row;
    // Read back from the bar, because setValue() may have clamped the target to the range.
    anchor.offset = bar->value() - top;
    _measureVisible(anchor);
}

// Separators are not enabled, so the keyboard steps over them. When no selectable row lies in the
// direction of travel, the current one stays.
QModelIndex MessageListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int rows = _rowCount();
    if (rows == 0)
        return {};
    const auto selectable = [this](int row) {
        return model()->flags(model()->index(row, 0, rootIndex())) & Qt::ItemIsEnabled;
    };
    // The nearest selectable row from `row` in `step` direction, or the current one.
    const auto seek = [&](int row, int step) {
        for (; row >= 0 && row < rows; row += step) {
            if (selectable(row))
                return model()->index(row, 0, rootIndex());
        }
        return currentIndex();
    };
    // With no current row, moving down starts at row 0 and moving up starts at the last row.
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    const int page = viewport()->height();
    switch (action) {
    case MoveUp:
    case MovePrevious:
        return seek(current < 0 ? rows - 1 : current - 1, -1);
    case MoveDown:
    case MoveNext:
        return seek(current + 1, 1);
    case MoveHome:
        return seek(0, 1);
    case MoveEnd:
        return seek(rows - 1, -1);
    case MovePageUp:
        // Aims one viewport height above the current row's top, but not above the content, and
        // looks upwards from there.
        return seek(qMax(0, _rowAtY(qMax(0, _top(qMax(0, current)) - page))), -1);
    case MovePageDown: {
        // From a row starting at 1000 with a page of 600, this is the row at 1600; a point below
        // the content gives a negative row, and the last row is used.
        const int target = _rowAtY(_top(qMax(0, current)) + page);
        return seek(target < 0 ? rows - 1 : target, 1);
    }
    default:
        return currentIndex();
    }
}

// The base class requires this and the next method; in NoSelection mode there is nothing to select
// or to outline.
void MessageListView::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}

QRegion MessageListView::visualRegionForSelection(const QItemSelection&) const {
    return {};
}

// The empty space beside a bubble belongs to its row but gives -1, so a press there does not ask
// for actions.
int MessageListView::bubbleRowAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return -1;
    return _delegate->bubbleRect(index, visualRect(index)).contains(point) ? index.row() : -1;
}

// Takes -1 as well, so the result of bubbleRowAt() can be passed in unchecked. A separator has no
// id and gives nullopt.
std::optional<QString> MessageListView::_messageIdAt(int row) const {
    if (row < 0 || row >= _rowCount())
        return std::nullopt;
    const QVariant id = model()->index(row, 0, rootIndex()).data(MessageListModel::MessageIdRole);
    return id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt;
}

void MessageListView::resizeEvent(QResizeEvent* event) {
    // Taken before _wholesale is set, since _anchor() cannot find a row once the heights are
    // stale.
    const Anchor anchor = _anchor();
    const int width = _rowWidth();
    // A change of height alone leaves the row heights valid, so they are kept.
    if (width != _delegate->width()) {
        _delegate->setWidth(width);
        _wholesale = true;
    }
    QAbstractItemView::resizeEvent(event);
    _restore(anchor);
}

// False for a separator, a message already expanded and a text that is not long; the caller can
// then treat the key or click as an ordinary one.
bool MessageListView::_expand(int row) {
    auto* list = qobject_cast<MessageListModel*>(model());
    const std::optional<QString> id = _messageIdAt(row);
    if (!list || !id || list->isExpanded(row) || !ChatBubble::isLong(list->messageAt(row).text))
        return false;
    return list->expand(*id);
}

int MessageListView::_expandRowAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return -1;
    return _delegate->expandRect(index, visualRect(index)).contains(point) ? index.row() : -1;
}

void MessageListView::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter is consumed only if it expanded something; otherwise the base class handles it.
    if (enter && currentIndex().isValid() && _expand(currentIndex().row())) {
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void MessageListView::mousePressEvent(QMouseEvent* event) {
    // What is left of an earlier press is dropped first, whichever button this one uses.
    _longPress->stop();
    _pressId.reset();
    _pressExpandRow = -1;
    if (event->button() == Qt::LeftButton) {
        _pressAt = event->position().toPoint();
        // Tracked apart from the long press: the row is remembered here, and the release decides
        // whether it was a click.
        _pressExpandRow = _expandRowAt(_pressAt);
        _pressId = _messageIdAt(bubbleRowAt(_pressAt));
        if (_pressId)
            _longPress->start();
    }
    QAbstractItemView::mousePressEvent(event);
}

void MessageListView::mouseMoveEvent(QMouseEvent* event) {
    // The distance adds both directions, so 6 pixels across and 5 down count as 11. Past the limit
    // the long press is off for good, while a click to expand still depends on where the button is
    // released.
    if (_pressId && (event->position().toPoint() - _pressAt).manhattanLength() >
                        QApplication::startDragDistance()) {
        _longPress->stop();
        _pressId.reset();
    }
    QAbstractItemView::mouseMoveEvent(event);
}

void MessageListView::mouseReleaseEvent(QMouseEvent* event) {
    _longPress->stop();
    _pressId.reset();
    // Cleared before _expand() changes the model, so the stored row cannot be used twice.
    const int pressed = std::exchange(_pressExpandRow, -1);
    if (event->button() == Qt::LeftButton && pressed >= 0 &&
        _expandRowAt(event->position().toPoint()) == pressed)
        _expand(pressed);
    QAbstractItemView::mouseReleaseEvent(event);
}

void MessageListView::contextMenuEvent(QContextMenuEvent* event) {
    // A menu opened from the keyboard belongs to the current row, wherever the pointer rests; one
    // opened by mouse needs a bubble under it.
    const int row = event->reason() == QContextMenuEvent::Keyboard
                        ? (currentIndex().isValid() ? currentIndex().row() : -1)
                        : bubbleRowAt(event->pos());
    if (const auto id = _messageIdAt(row)) {
        event->accept();
        Q_EMIT actionsRequested(*id);
    }
}
