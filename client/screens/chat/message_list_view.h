#pragma once

#include "screens/chat/row_heights.h"

#include <QAbstractItemView>
#include <QPoint>
#include <QString>
#include <optional>

class MessageDelegate;
class QPropertyAnimation;
class QTimer;

// The scrolling list of a conversation. Opens a message's actions on a long press or a
// right click on its bubble, or with the context-menu key on the current row. A click on
// a shortened text's "Показать полностью" link, or Enter on its row, shows it whole.
//
// Lays its rows out itself (RowHeights): a change of a few rows measures those rows only,
// never every row with the delegate, so a new message in a long conversation costs about
// as much as in a short one. What the user looks at stays in place when rows come or go
// above it; at the end of the list it stays at the end.
class MessageListView : public QAbstractItemView {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;
    static constexpr int kScrollMs = 100;
    // Up to this many rows inserted at once are measured exactly at once (a live message
    // with its date chip); more take estimates until shown (a page of older messages).
    static constexpr int kExactInsertRows = 4;

    explicit MessageListView(QWidget* parent = nullptr);

    MessageDelegate* delegate() const { return _delegate; }
    // Animates to the end of the list over kScrollMs, ease-out.
    void animateToEnd();
    // Shows the end of the list at once.
    void jumpToEnd();
    QPropertyAnimation* scrollAnimation() const { return _scroll; }
    // The message row whose bubble is under `point` (viewport coordinates), or -1.
    int bubbleRowAt(const QPoint& point) const;
    // The height of every row, as laid out.
    int contentHeight() const;

    void setModel(QAbstractItemModel* model) override;
    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void reset() override;
    void doItemsLayout() override;

Q_SIGNALS:
    // The message is named by id, taken when the press began: rows may move meanwhile.
    void actionsRequested(const QString& messageId);
    // The list was scrolled to (or near) its top by the user.
    void nearTop();
    // The newest message has just been painted.
    void newestPainted(const QString& messageId);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void verticalScrollbarValueChanged(int value) override;
    void updateGeometries() override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = {}) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    // What the user looks at: the end of the list, or a row and how far its top sits
    // above the viewport's top.
    struct Anchor {
        bool atEnd = false;
        int row = -1;
        int offset = 0;
    };

    int _rowWidth() const;
    int _rowCount() const;
    int _estimate(int row) const;
    // The row's exact height, as painting measures it.
    int _exact(int row) const;
    // Heights for every row when the rows changed wholesale; the running sums up to date.
    void _ensureLayout() const;
    int _top(int row) const;
    int _rowAtY(int y) const;
    Anchor _anchor() const;
    void _restore(const Anchor& anchor);
    // As _restore, repainting nothing itself (a scroll still repaints what it uncovers).
    void _place(const Anchor& anchor);
    // Measures the rows on screen exactly; keeps `anchor` in place. True when any changed.
    bool _measureVisible(const Anchor& anchor);
    std::optional<QString> _messageIdAt(int row) const;
    // Shows the whole text of the message at `row`; false when it shows whole already.
    bool _expand(int row);
    // The row whose "Показать полностью" link is under `point`, or -1.
    int _expandRowAt(const QPoint& point) const;

    MessageDelegate* _delegate;
    QPropertyAnimation* _scroll;
    QTimer* _longPress;
    QPoint _pressAt;
    int _pressExpandRow = -1;        // a press on a "Показать полностью" link
    std::optional<QString> _pressId; // while a long press is pending
    Anchor _pending;                 // taken before rows change

    // Estimates until a row is first shown, then exact; laid out again wholesale when the
    // rows or the width changed beyond a few rows.
    mutable RowHeights _heights;
    mutable bool _wholesale = true;
};
