#include "widgets/volume_slider.h"

#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

VolumeSlider::VolumeSlider(double loudest, QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, int(std::lround(loudest * kSteps)));
    setSingleStep(1);
    setPageStep(2);
    setValue(kSteps);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(32);
    connect(this, &QSlider::valueChanged, this, [this] {
        // Programmatic changes are made with signals blocked: this is the user.
        Q_EMIT volumeChanged(volume());
    });
}

void VolumeSlider::setVolume(double volume) {
    const QSignalBlocker quiet(this);
    if (!std::isfinite(volume))
        volume = 1.0;
    setValue(std::clamp(int(std::lround(volume * kSteps)), minimum(), maximum()));
}

int VolumeSlider::_valueAt(int x) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int span = groove.width() - handle.width();
    const int offset = x - groove.x() - handle.width() / 2;
    // Rounded to the nearest step rather than cut down to the one below.
    return QStyle::sliderValueFromPosition(minimum(), maximum(), offset, span, false);
}

void VolumeSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        // A press beside the thumb moves the thumb under the pointer first, so the press
        // below grabs it and a drag follows from there.
        if (!handle.contains(event->position().toPoint()))
            setValue(_valueAt(event->position().toPoint().x()));
    }
    QSlider::mousePressEvent(event);
}
