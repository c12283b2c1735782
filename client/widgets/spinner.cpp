#include "widgets/spinner.h"

#include <QPainter>
#include <QVariantAnimation>

Spinner::Spinner(QWidget* parent, int diameter, qreal strokeWidth)
    : QWidget(parent), _diameter(diameter), _stroke(strokeWidth),
      _rotation(new QVariantAnimation(this)) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _rotation->setStartValue(0);
    _rotation->setEndValue(360);
    _rotation->setDuration(1000);
    _rotation->setLoopCount(-1);
    connect(_rotation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _angle = value.toInt();
        update();
    });
}

void Spinner::setColor(const QColor& color) {
    _color = color;
    update();
}

bool Spinner::isSpinning() const {
    return _rotation->state() == QAbstractAnimation::Running;
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(_color, _stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const qreal inset = _stroke / 2 + 0.5;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt angles are in 1/16 degree, counter-clockwise; turn clockwise.
    painter.drawArc(box, -_angle * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _rotation->start();
}

void Spinner::hideEvent(QHideEvent* event) {
    _rotation->stop();
    QWidget::hideEvent(event);
}
