/*
 * Shows a popup whose slider reports each volume change through volumeChanged while a label shows
 * it in percent. The popup deletes itself on closing, so its creator connects to it, calls
 * popupAt() once and keeps no pointer.
 */
#include "screens/voice/volume_menu.h"

#include "widgets/volume_slider.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

namespace {
constexpr double kLoudest = 2.0;
}

VolumeMenu::VolumeMenu(double volume, QWidget* parent)
    : QFrame(parent, Qt::Popup), _slider(new VolumeSlider(kLoudest, this)),
      _percent(new QLabel(this)) {
    setObjectName(QStringLiteral("voiceVolumeMenu"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground);
    auto* caption = new QLabel(QStringLiteral("Громкость"), this);
    caption->setObjectName(QStringLiteral("voiceVolumeCaption"));
    _slider->setAccessibleName(QStringLiteral("Громкость"));
    // Set before the signal is connected below, so opening the menu does not report a change.
    _slider->setVolume(volume);
    _slider->setMinimumWidth(180);
    _percent->setObjectName(QStringLiteral("voiceVolumePercent"));
    // Reserves room for the widest value, so the slider keeps its width as the digits change.
    _percent->setMinimumWidth(_percent->fontMetrics().horizontalAdvance(QStringLiteral("200 %")));
    _percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _showPercent(_slider->volume());

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(_slider, 1);
    row->addWidget(_percent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(4);
    column->addWidget(caption);
    column->addLayout(row);

    connect(_slider, &VolumeSlider::volumeChanged, this, [this](double v) {
        _showPercent(v);
        Q_EMIT volumeChanged(v);
    });
    setFocusProxy(_slider);
}

void VolumeMenu::_showPercent(double volume) {
    // Rounded, not cut: 1.15 * 100 is slightly under 115 in floating point and would show as 114.
    _percent->setText(QString::number(std::lround(volume * 100)) + QStringLiteral(" %"));
}

void VolumeMenu::popupAt(const QPoint& globalPos) {
    // The size must be final before width() and height() are used for the position.
    adjustSize();
    QPoint topLeft(globalPos.x() - width() / 2, globalPos.y());
    if (const QScreen* screen = QGuiApplication::screenAt(globalPos)) {
        const QRect area = screen->availableGeometry();
        // On a screen from 0 to 1919, a 240-pixel menu asked for at 1900 would start at 1780 and
        // is moved to 1679.
        topLeft.setX(std::clamp(topLeft.x(), area.left(), area.right() - width()));
        // Too low to fit, the menu flips so that its bottom edge is at the requested point.
        if (topLeft.y() + height() > area.bottom())
            topLeft.setY(globalPos.y() - height());
    }
    move(topLeft);
    show();
    _slider->setFocus(Qt::PopupFocusReason);
}

void VolumeMenu::keyPressEvent(QKeyEvent* event) {
    // Keys get here when the focused slider does not accept them.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        close();
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}
