#include "screens/chat/message_list_view.h"

#include "screens/chat/message_delegate.h"
#include "screens/chat/message_list_model.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>

MessageListView::MessageListView(QWidget* parent)
    : QListView(parent), _delegate(new MessageDelegate(this)),
      _scroll(new QPropertyAnimation(this)), _longPress(new QTimer(this)) {
    setAccessibleName(QStringLiteral("Сообщения"));
    setItemDelegate(_delegate);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(false);
    // Heights come from the delegate's cache, so one pass over every row stays cheap and
    // the end of the list is known at once (the scroll to the newest message needs it).
    setLayoutMode(QListView::SinglePass);
    setResizeMode(QListView::Adjust);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    _delegate->setBaseFont(font());

    _scroll->setTargetObject(verticalScrollBar());
    _scroll->setPropertyName("value");
    _scroll->setDuration(kScrollMs);
    _scroll->setEasingCurve(QEasingCurve::OutCubic);

    _longPress->setSingleShot(true);
    _longPress->setInterval(kLongPressMs);
    connect(_longPress, &QTimer::timeout, this, [this] {
        if (const auto id = std::exchange(_pressId, std::nullopt))
            Q_EMIT actionsRequested(*id);
    });
}

int MessageListView::_rowWidth() const {
    // The scroll bar's room is always kept free, so its coming and going never changes
    // the width rows are measured at.
    return qMax(0, contentsRect().width() - verticalScrollBar()->sizeHint().width());
}

void MessageListView::animateToEnd() {
    // Pending row changes are laid out first, so the end is the real end.
    executeDelayedItemsLayout();
    QScrollBar* bar = verticalScrollBar();
    _scroll->stop();
    _scroll->setStartValue(bar->value());
    _scroll->setEndValue(bar->maximum());
    _scroll->start();
}

void MessageListView::doItemsLayout() {
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->maximum() > 0 && bar->value() >= bar->maximum();
    const QPersistentModelIndex anchor = indexAt(QPoint(1, 1));
    const int anchorTop = anchor.isValid() ? visualRect(anchor).top() : 0;
    QListView::doItemsLayout();
    if (_scroll->state() == QAbstractAnimation::Running) {
        _scroll->setEndValue(bar->maximum());
    } else if (atEnd) {
        bar->setValue(bar->maximum());
    } else if (anchor.isValid()) {
        bar->setValue(bar->value() + visualRect(anchor).top() - anchorTop);
    }
}

int MessageListView::bubbleRowAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return -1;
    return _delegate->bubbleRect(index, visualRect(index)).contains(point) ? index.row() : -1;
}

std::optional<QString> MessageListView::_messageIdAt(int row) const {
    const auto* messages = qobject_cast<const MessageListModel*>(model());
    if (!messages || row < 0 || row >= messages->rowCount() ||
        messages->row(row).kind != MessageListModel::RowKind::Message)
        return std::nullopt;
    return messages->messageAt(row).id;
}

void MessageListView::resizeEvent(QResizeEvent* event) {
    _delegate->setWidth(_rowWidth());
    QListView::resizeEvent(event);
}

void MessageListView::mousePressEvent(QMouseEvent* event) {
    _longPress->stop();
    _pressId.reset();
    if (event->button() == Qt::LeftButton) {
        _pressAt = event->position().toPoint();
        _pressId = _messageIdAt(bubbleRowAt(_pressAt));
        if (_pressId)
            _longPress->start();
    }
    QListView::mousePressEvent(event);
}

void MessageListView::mouseMoveEvent(QMouseEvent* event) {
    if (_pressId && (event->position().toPoint() - _pressAt).manhattanLength() >
                        QApplication::startDragDistance()) {
        _longPress->stop();
        _pressId.reset();
    }
    QListView::mouseMoveEvent(event);
}

void MessageListView::mouseReleaseEvent(QMouseEvent* event) {
    _longPress->stop();
    _pressId.reset();
    QListView::mouseReleaseEvent(event);
}

void MessageListView::contextMenuEvent(QContextMenuEvent* event) {
    const int row = event->reason() == QContextMenuEvent::Keyboard
                        ? (currentIndex().isValid() ? currentIndex().row() : -1)
                        : bubbleRowAt(event->pos());
    if (const auto id = _messageIdAt(row)) {
        event->accept();
        Q_EMIT actionsRequested(*id);
    }
}
