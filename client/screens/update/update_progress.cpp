#include "screens/update/update_progress.h"

#include <QEvent>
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
    : QFrame(window->window()), _label(new QLabel(kTitle, this)), _bar(new QProgressBar(this)) {
    setObjectName(QStringLiteral("updateProgress"));
    setAttribute(Qt::WA_StyledBackground);
    _bar->setAccessibleName(kTitle);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(6);
    _bar->setRange(0, 0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 14);
    column->setSpacing(10);
    column->addWidget(_label);
    column->addWidget(_bar);
    setFixedWidth(kWidth);
    parentWidget()->installEventFilter(this);
    adjustSize();
    _place();
    show();
    raise();
}

void UpdateProgress::setProgress(qint64 received, qint64 total) {
    if (total <= 0) {
        _bar->setRange(0, 0);
        _label->setText(kTitle);
        return;
    }
    const int percent = int(std::clamp<qint64>(received * 100 / total, 0, 100));
    _bar->setRange(0, 100);
    _bar->setValue(percent);
    _label->setText(QStringLiteral("%1: %2 %").arg(kTitle).arg(percent));
}

bool UpdateProgress::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    return QFrame::eventFilter(watched, event);
}

void UpdateProgress::_place() {
    move(parentWidget()->width() - width() - kMargin,
         parentWidget()->height() - height() - kAboveNotices);
}
