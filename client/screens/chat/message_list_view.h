#pragma once

#include <QListView>
#include <QPoint>
#include <QString>
#include <optional>

class MessageDelegate;
class QPropertyAnimation;
class QTimer;

// The scrolling list of a conversation. Opens a message's actions on a long press or a
// right click on its bubble, or with the context-menu key on the current row.
class MessageListView : public QListView {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;
    static constexpr int kScrollMs = 100;

    explicit MessageListView(QWidget* parent = nullptr);

    MessageDelegate* delegate() const { return _delegate; }
    // Animates to the end of the list over kScrollMs, ease-out.
    void animateToEnd();
    QPropertyAnimation* scrollAnimation() const { return _scroll; }
    // The message row whose bubble is under `point` (viewport coordinates), or -1.
    int bubbleRowAt(const QPoint& point) const;
    // Lays the rows out again, keeping what the user looks at in place: the end of the
    // list when it was at the end, otherwise the top row.
    void doItemsLayout() override;

Q_SIGNALS:
    // The message is named by id, taken when the press began: rows may move meanwhile.
    void actionsRequested(const QString& messageId);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int _rowWidth() const;
    // The id of the message on `row`, or none for a separator or no row.
    std::optional<QString> _messageIdAt(int row) const;

    MessageDelegate* _delegate;
    QPropertyAnimation* _scroll;
    QTimer* _longPress;
    QPoint _pressAt;
    std::optional<QString> _pressId; // while a long press is pending
};
