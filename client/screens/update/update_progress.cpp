/*
 * Lays a frame over the window that reports a download and passes on the cancel click. It sits
 * outside the window's layout, so it sizes and positions itself, and an event filter on the window
 * moves it again at each resize. Progress arrives through setProgress; cancelling only emits a
 * signal, and the card stays until its owner removes it.
 */
#include "screens/update/update_progress.h"

#include "utils/byte_size.h"
#include "widgets/text_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int kWidth = 300;
constexpr int kMargin = 16;
constexpr int kAboveNotices = 64; // clear of the notice along the bottom edge
const QString kTitle = QStringLiteral("Скачивание обновления");
} // namespace

UpdateProgress::UpdateProgress(QWidget* window)
    : QFrame(window->window()), _label(new QLabel(kTitle, this)), _bar(new QProgressBar(this)),
      _size(new QLabel(formatByteSize(0), this)),
      _cancel(new TextButton(QStringLiteral("Отмена"), this)) {
    setObjectName(QStringLiteral("updateProgress"));
    setAttribute(Qt::WA_StyledBackground);
    _bar->setAccessibleName(kTitle);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(6);
    _bar->setRange(0, 0);
    _size->setObjectName(QStringLiteral("updateSize"));
    _cancel->setTone(TextButton::Tone::Cancel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 8);
    column->setSpacing(10);
    column->addWidget(_label);
    column->addWidget(_bar);
    auto* row = new QHBoxLayout;
    row->addWidget(_size, 1);
    row->addWidget(_cancel);
    column->addLayout(row);
    setFixedWidth(kWidth);
    connect(_cancel, &QPushButton::clicked, this, &UpdateProgress::cancelRequested);
    parentWidget()->installEventFilter(this);
    // The size has to be settled before _place, which subtracts it. A child made after its window
    // is shown stays hidden until show is called.
    adjustSize();
    _place();
    show();
    raise();
}

void UpdateProgress::setProgress(qint64 received, qint64 total) {
    if (total <= 0) {
        _bar->setRange(0, 0);
        _label->setText(kTitle);
        _size->setText(formatByteSize(received));
        return;
    }
    // 300 of 800 bytes gives 37, rounded down; more bytes than announced stop at 100.
    const int percent = int(std::clamp<qint64>(received * 100 / total, 0, 100));
    _bar->setRange(0, 100);
    _bar->setValue(percent);
    _label->setText(QStringLiteral("%1: %2 %").arg(kTitle).arg(percent));
    _size->setText(QStringLiteral("%1 из %2").arg(formatByteSize(received), formatByteSize(total)));
}

bool UpdateProgress::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    return QFrame::eventFilter(watched, event);
}

void UpdateProgress::_place() {
    // In a window 1000 wide the left edge is at 1000 - 300 - 16 = 684.
    move(parentWidget()->width() - width() - kMargin,
         parentWidget()->height() - height() - kAboveNotices);
}
