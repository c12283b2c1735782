/*
 * Covers a window with a scrim and slides up a panel with one button per choice. The constructor
 * builds, shows and animates the sheet, while choose creates one and returns a task that waits on
 * the result slot they share. A sheet ends through finish or, failing that, through its
 * destructor, and the first value to reach the slot stands. After finish the sheet still exists
 * until the event loop deletes it, so `_finished` tells whether it is open.
 */
#include "widgets/bottom_sheet.h"

#include "theme/colour_tokens.h"
#include "theme/stylesheet.h"
#include "widgets/icons.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kMaxWidth = 560;
constexpr int kEntryHeight = 52;
constexpr int kIconSize = 22;
constexpr int kDismissDrag = 40;
} // namespace

BottomSheet::BottomSheet(QWidget* window, const QList<Entry>& entries)
    : QWidget(window), _panel(new QFrame(this)),
      _rise(new QPropertyAnimation(_panel, "pos", this)) {
    setObjectName(QStringLiteral("bottomSheetScrim"));
    // A plain close() deletes the sheet as well, and the destructor then reports -1.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);

    _panel->setObjectName(QStringLiteral("bottomSheet"));
    _panel->setProperty("bottomSheet", true);
    _panel->installEventFilter(this);

    auto* column = new QVBoxLayout(_panel);
    column->setContentsMargins(0, 10, 0, 12);
    column->setSpacing(0);
    auto* handle = new QFrame(_panel);
    handle->setObjectName(QStringLiteral("sheetHandle"));
    handle->setFixedSize(40, 4);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addSpacing(10);

    for (int i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        auto* button = new QPushButton(_panel);
        button->setObjectName(QStringLiteral("sheetEntry"));
        button->setAccessibleName(entry.label);
        button->setFixedHeight(kEntryHeight);
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(false);
        setStyleState(button, "tone",
                      entry.tone == Tone::Danger ? QLatin1String("danger")
                                                 : QLatin1String("plain"));
        auto* row = new QHBoxLayout(button);
        row->setContentsMargins(24, 0, 24, 0);
        row->setSpacing(20);
        auto* iconLabel = new QLabel(button);
        iconLabel->setPixmap(iconPixmap(entry.icon, entry.iconColor, kIconSize));
        // The labels lie on top of the button, so they let mouse events through for a click on the
        // icon or text to reach it.
        iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* text = new QLabel(entry.label, button);
        text->setObjectName(QStringLiteral("sheetEntryText"));
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(iconLabel);
        row->addWidget(text, 1);
        column->addWidget(button);
        // The index is captured by value, as the loop variable is gone by the time of a click.
        connect(button, &QPushButton::clicked, this, [this, i] { finish(i); });
    }

    _panel->adjustSize();
    const QRect target = _panelGeometry();
    _panel->setGeometry(target);
    _rise->setDuration(kRiseMs);
    _rise->setEasingCurve(QEasingCurve::OutCubic);
    // The rise starts with the panel's top at the sheet's bottom edge, just out of view. Only the
    // position is animated; the size was set with the target geometry.
    _rise->setStartValue(QPoint(target.x(), height()));
    _rise->setEndValue(target.topLeft());
    show();
    raise();
    _rise->start();
    // Focus moves into the sheet so that Tab and Escape reach it and not the widgets underneath.
    const auto buttons = _panel->findChildren<QPushButton*>();
    if (!buttons.isEmpty())
        buttons.first()->setFocus();
    else
        setFocus();
}

QCoro::Task<int> BottomSheet::choose(QWidget* window, QList<Entry> entries) {
    // A window has one open sheet at a time: the earlier one ends with -1, which lets its waiter
    // go on.
    if (BottomSheet* open = current(window))
        open->finish(-1);
    // The sheet deletes itself as it closes, so the wait holds the result slot, not the
    // sheet: a signal connection would die with the sheet before it was delivered.
    auto* sheet = new BottomSheet(window, entries);
    return ResultSlot<int>::wait(sheet->_result);
}

BottomSheet::~BottomSheet() {
    // Has an effect only when finish never ran, since the slot ignores a second value.
    _result->complete(-1);
}

BottomSheet* BottomSheet::current(const QWidget* window) {
    const auto sheets = window->findChildren<BottomSheet*>(Qt::FindDirectChildrenOnly);
    for (BottomSheet* sheet : sheets) {
        if (!sheet->_finished)
            return sheet;
    }
    return nullptr;
}

void BottomSheet::finish(int index) {
    if (_finished)
        return;
    // Set before anything else, so a call to finish from a slot of the signal below returns at
    // once. deleteLater keeps the sheet alive for the rest of this function and for the mouse or
    // key handler that called it.
    _finished = true;
    hide();
    deleteLater();
    _result->complete(index);
    Q_EMIT finished(index);
}

QRect BottomSheet::_panelGeometry() const {
    // At most 560 wide, centred and flush with the bottom: a sheet 1000 wide gives w = 560 and x =
    // 220, and one 400 wide is filled from side to side.
    const int w = qMin(width(), kMaxWidth);
    const int h = _panel->sizeHint().height();
    return QRect((width() - w) / 2, height() - h, w, h);
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        // No layout manages the sheet, so it has to follow the window's size by hand.
        setGeometry(parentWidget()->rect());
        if (_rise->state() != QAbstractAnimation::Running)
            _panel->setGeometry(_panelGeometry());
    } else if (watched == _panel) {
        // Dragging the sheet down by its top closes it, as on a phone.
        if (event->type() == QEvent::MouseButtonPress) {
            _dragStart = static_cast<QMouseEvent*>(event)->position().toPoint();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const QPoint end = static_cast<QMouseEvent*>(event)->position().toPoint();
            // Judged on release alone, by the vertical distance from the press: from y = 5,
            // letting go at 46 closes the sheet and at 45 does not.
            if (end.y() - _dragStart.y() > kDismissDrag)
                finish(-1);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::mousePressEvent(QMouseEvent* event) {
    // A press that the panel leaves unhandled travels up to this widget too, so only a position
    // outside the panel counts as the backdrop.
    if (!_panel->geometry().contains(event->position().toPoint()))
        finish(-1);
}

void BottomSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        finish(-1);
        return;
    }
    QWidget::keyPressEvent(event);
}

void BottomSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), tokens::colour(tokens::sheetScrim));
}

bool BottomSheet::focusNextPrevChild(bool next) {
    const auto buttons = _panel->findChildren<QPushButton*>();
    // True tells Qt that the focus change is dealt with, so focus stays in the sheet even with no
    // entries.
    if (buttons.isEmpty())
        return true;
    const qsizetype at = buttons.indexOf(focusWidget());
    const qsizetype count = buttons.size();
    // Going back adds count - 1, which keeps the remainder from turning negative: with 3 entries,
    // back from 0 gives (0 + 2) % 3 = 2. When no entry has focus, `at` is -1 and the first one is
    // chosen.
    const qsizetype to = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
    buttons[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
