/*
 * Covers a window with a scrim and a centred card, and hands one result to whoever awaits it.
 * finish(), dismiss() and the destructor all end in _close(), where the first call completes the
 * shared state and later ones do nothing. An event filter keeps the overlay as large as its parent
 * and brings stray focus back to the card.
 */
#include "widgets/overlay_dialog.h"

#include "theme/colour_tokens.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

OverlayDialog::OverlayDialog(QWidget* window, AppTheme& theme, const QString& title)
    : QWidget(window->window()), _theme(theme), _state(State::create()), _card(new QFrame(this)),
      _title(new QLabel(title, _card)), _body(new QVBoxLayout) {
    setFocusPolicy(Qt::StrongFocus);
    _card->setObjectName(QStringLiteral("overlayCard"));
    _card->setAccessibleName(title);
    _title->setObjectName(QStringLiteral("overlayTitle"));
    _card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(_card);
    column->setContentsMargins(24, 22, 24, 12);
    column->setSpacing(16);
    column->addWidget(_title);
    column->addLayout(_body);
    auto* centre = new QVBoxLayout(this);
    centre->addWidget(_card, 0, Qt::AlignCenter);

    parentWidget()->installEventFilter(this);
    // Focus can land on any widget of the window, so the filter has to watch the whole
    // application; _close() takes it off again.
    qApp->installEventFilter(this);
    connect(&_theme, &AppTheme::changed, this, [this] { restyle(_theme.palette()); });
    setGeometry(parentWidget()->rect());
    // Subclasses add their widgets in their constructors: style and show once those ran.
    QMetaObject::invokeMethod(
        this,
        [this] {
            restyle(_theme.palette());
            show();
        },
        Qt::QueuedConnection);
}

OverlayDialog::~OverlayDialog() {
    // An overlay destroyed along with its window still completes the state, with no value.
    _close(std::nullopt);
}

QCoro::Task<std::optional<QVariant>> OverlayDialog::result() {
    return State::wait(_state);
}

void OverlayDialog::finish(const QVariant& value) {
    _close(value);
}

void OverlayDialog::dismiss() {
    _close(std::nullopt);
}

void OverlayDialog::_close(std::optional<QVariant> value) {
    if (_state->done())
        return;
    _state->complete(std::move(value));
    qApp->removeEventFilter(this);
    hide();
    // Deferred because _close() can be reached from this object's own mouse and key handlers,
    // which are still running.
    deleteLater();
}

// The card and the title take their colours from the application style sheet.
void OverlayDialog::restyle(const Palette&) {}

bool OverlayDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    } else if (event->type() == QEvent::FocusIn && isVisible() && watched->isWidgetType()) {
        // Modal: focus that wanders to the page underneath comes back to the card.
        auto* widget = static_cast<QWidget*>(watched);
        // Widgets in other top-level windows, such as popups, keep their focus. The call is queued
        // so that the focus change in progress ends first.
        if (widget->window() == window() && !isAncestorOf(widget) && widget != this)
            QMetaObject::invokeMethod(this, &OverlayDialog::_focusInside, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayDialog::_focusInside() {
    // A queued call can arrive after the overlay was closed or the focus came back by itself, so
    // both are checked again.
    if (_state->done())
        return;
    QWidget* focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus))
        return;
    // The focus chain is a ring, so the walk ends when it is back at the card.
    for (QWidget* w = _card->nextInFocusChain(); w && w != _card; w = w->nextInFocusChain()) {
        if (_card->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) &&
            w->isEnabled()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    // With nothing in the card to focus, the overlay takes the focus itself, so Escape still
    // reaches keyPressEvent().
    setFocus(Qt::OtherFocusReason);
}

void OverlayDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    raise();
    _focusInside();
}

void OverlayDialog::mousePressEvent(QMouseEvent* event) {
    // Presses that the card's widgets ignore arrive here too, hence the test for the card's area.
    if (_dismissable && !_card->geometry().contains(event->position().toPoint()))
        dismiss();
}

void OverlayDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (_dismissable)
            dismiss();
        // Escape is consumed even when the overlay cannot be dismissed, so it does not travel on
        // to the parent.
        return;
    }
    QWidget::keyPressEvent(event);
}

void OverlayDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), tokens::colour(tokens::dialogScrim));
}
