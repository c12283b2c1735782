/*
 * Shows a short-lived notice across the bottom of a window. Showing one deletes the earlier
 * notices, then builds, shows and raises the new one before starting its timer; when the timer
 * fires, the notice hides and schedules its own deletion. The window is its parent and so owns it,
 * and an event filter on the window places it again after a resize.
 */
#include "utils/toast.h"

#include "theme/colour_tokens.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr qreal kOpacity = 0.85;
constexpr int kRadius = 4;
} // namespace

void showToast(QWidget* context, const QString& message, std::optional<QColor> color) {
    if (!context)
        return;
    QWidget* window = context->window();
    // Remove every earlier notice at once: a notice never queues behind another.
    const auto old = window->findChildren<Toast*>(Qt::FindDirectChildrenOnly);
    // The list is separate from the window's own child list, so deleting a toast does not disturb
    // the loop.
    for (Toast* toast : old)
        delete toast;

    QColor background = color.value_or(tokens::colour(tokens::black));
    background.setAlphaF(static_cast<float>(kOpacity));
    auto* toast = new Toast(window, message, background);
    toast->show();
    toast->raise();
    toast->timer()->start();
}

Toast::Toast(QWidget* window, const QString& message, const QColor& background)
    : QWidget(window), _background(background), _label(new QLabel(message, this)),
      _timer(new QTimer(this)) {
    // Only the rounded box is painted, so the window has to show through at the corners.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    _label->setAlignment(Qt::AlignCenter);
    _label->setWordWrap(true);
    _label->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: 14px;")
                              .arg(tokens::colour(tokens::white).name()));
    _label->setTextInteractionFlags(Qt::NoTextInteraction);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(_label);

    _timer->setSingleShot(true);
    _timer->setInterval(kDurationMs);
    connect(_timer, &QTimer::timeout, this, [this] {
        hide();
        // Deletion waits for the event loop, since this code runs inside a signal of the toast's
        // own child timer.
        deleteLater();
    });
    window->installEventFilter(this);
    _place();
}

Toast* Toast::current(const QWidget* window) {
    if (!window)
        return nullptr;
    const auto toasts = window->findChildren<Toast*>(Qt::FindDirectChildrenOnly);
    for (Toast* toast : toasts) {
        // A notice that has timed out is hidden but may still be waiting for deletion, so it does
        // not count.
        if (toast->isVisible())
            return toast;
    }
    return nullptr;
}

QString Toast::message() const {
    return _label->text();
}

void Toast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_background);
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

bool Toast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}

void Toast::_place() {
    const QWidget* window = parentWidget();
    const int width = qMax(0, window->width() - 2 * kSideMargin);
    const int available = qMax(0, window->height() - kTopMargin - kBottomMargin);
    // The label wraps, so the height depends on the width; a negative answer means the layout has
    // no such dependence and the size hint is used.
    int wanted = heightForWidth(width);
    if (wanted < 0)
        wanted = sizeHint().height();
    const int height = qMin(available, wanted);
    // The bottom edge is fixed and the box grows upward: in a window 600 high, a box 50 high
    // starts at 600 - 0 - 50 = 550.
    setGeometry(kSideMargin, window->height() - kBottomMargin - height, width, height);
}
