/*
 * Shows the picture under a round mask and lets the user move and zoom it. Mouse, wheel, keyboard
 * and pinch input all end in _pan() or _zoom(), which compose a new matrix and hand it to
 * setViewTransform(); that clamps, stores, repaints and signals. Input already works while the
 * picture is loading, and showPicture() fits the view reached so far to the real size. Once the
 * picture is unreadable, both helpers ignore input.
 */
#include "widgets/crop/crop_view.h"

#include "widgets/crop/crop_geometry.h"
#include "widgets/spinner.h"

#include <QGestureEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPinchGesture>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

namespace {
constexpr int kSide = int(CropGeometry::kWindow);
constexpr qreal kCornerRadius = 16;
constexpr qreal kKeyStep = 10;
constexpr qreal kKeyZoom = 1.1;
// One wheel notch (120) zooms by about 20 %.
constexpr qreal kWheelBase = 1.0015;
} // namespace

CropView::CropView(QWidget* parent)
    : QWidget(parent), _spinner(new Spinner(this, 36, 3.5)), _message(new QLabel(this)) {
    setFixedSize(kSide, kSide);
    setAccessibleName(QStringLiteral("Область аватара"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
    // Without this grab, Qt would not deliver the touch pinch that event() handles.
    grabGesture(Qt::PinchGesture);
    _message->setObjectName(QStringLiteral("cropMessage"));
    _message->setWordWrap(true);
    _message->setAlignment(Qt::AlignCenter);
    _message->hide();
    auto* layout = new QVBoxLayout(this);
    // Leaves a 208-pixel square in the middle, whose corners lie about 147 from the centre and so
    // inside the circle of radius 160.
    layout->setContentsMargins(56, 56, 56, 56);
    layout->addWidget(_spinner, 0, Qt::AlignCenter);
    layout->addWidget(_message);
}

QSize CropView::sizeHint() const {
    return {kSide, kSide};
}

void CropView::setViewTransform(const QTransform& view) {
    const QTransform next = CropGeometry::clamped(view, _pictureSize);
    // Compared after clamping, so a drag pushing against the boundary causes neither a repaint nor
    // a signal.
    if (next == _view)
        return;
    _view = next;
    update();
    Q_EMIT viewChanged();
}

void CropView::center() {
    setViewTransform(CropGeometry::centered(_view));
}

void CropView::showPicture(QSize fullSize, const QImage& preview) {
    _state = State::Ready;
    _pictureSize = QSizeF(fullSize);
    _preview = preview;
    _spinner->hide();
    _message->hide();
    // The view may have been moved under the margins used without a picture, so it is clamped
    // again now that the size is known. An unchanged view returns early there, hence the separate
    // update() for the new image.
    setViewTransform(_view);
    update();
}

void CropView::showUnreadable(const QString& message) {
    _state = State::Unreadable;
    _spinner->hide();
    _message->setText(message);
    _message->show();
    setCursor(Qt::ArrowCursor);
    update();
}

void CropView::setColors(const QColor& accent, const QColor& disc) {
    _disc = disc;
    update();
    _spinner->setColor(accent);
}

void CropView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, kSide, kSide);
    QPainterPath clip;
    clip.addRoundedRect(box, kCornerRadius, kCornerRadius);
    QPainterPath circle;
    circle.addEllipse(box);
    // Set before the view transform, so the mask stays fixed to the widget while the picture moves
    // beneath it.
    painter.setClipPath(clip.intersected(circle));
    painter.fillRect(box, _disc);
    if (_state != State::Ready || _preview.isNull())
        return;
    painter.setTransform(_view);
    // The rectangle comes from the full size, not the preview's, so a reduced preview lands
    // exactly where the full picture would. The size is set whenever the state is Ready.
    painter.drawImage(CropGeometry::pictureRect(*_pictureSize), _preview);
}

void CropView::_pan(QPointF delta) {
    if (_state == State::Unreadable)
        return;
    // Multiplying on the right applies the shift after the view, so delta is in window pixels
    // whatever the zoom.
    setViewTransform(_view * QTransform::fromTranslate(delta.x(), delta.y()));
}

void CropView::_zoom(qreal factor, QPointF about) {
    if (_state == State::Unreadable || !(factor > 0))
        return;
    const qreal current = CropGeometry::scaleOf(_view);
    // Limited here and not left to clamped(), which corrects an excess zoom about the window's
    // centre and would let the point under the pointer slip. From 3.8, a factor of 1.1 gives 4.18,
    // cut to 4, so the step is about 1.053.
    const qreal target =
        std::clamp(current * factor, CropGeometry::kMinScale, CropGeometry::kMaxScale);
    const qreal step = target / current;
    // Moves `about` to the origin, scales, and moves it back, which keeps that point still unless
    // the boundary then shifts the view.
    setViewTransform(_view * QTransform::fromTranslate(-about.x(), -about.y()) *
                     QTransform::fromScale(step, step) *
                     QTransform::fromTranslate(about.x(), about.y()));
}

void CropView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || _state == State::Unreadable) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Doubles as the sign that a drag is under way; the move and release handlers act only while
    // it is set.
    _dragFrom = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void CropView::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragFrom) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF now = event->position();
    _pan(now - *_dragFrom);
    // Advances even when the boundary swallowed the movement, so dragging back moves the picture
    // at once.
    _dragFrom = now;
}

void CropView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _dragFrom) {
        _dragFrom.reset();
        setCursor(Qt::OpenHandCursor);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CropView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends this in place of the second press, so no drag starts and the release that follows
    // goes to the base class.
    if (event->button() == Qt::LeftButton && _state != State::Unreadable) {
        center();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void CropView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // Purely horizontal scrolling is left for the parent widget.
    if (delta == 0) {
        event->ignore();
        return;
    }
    // The exponent makes small steps add up: two deltas of 60 zoom as much as one of 120. Negative
    // deltas give a factor between 0 and 1.
    _zoom(std::pow(kWheelBase, delta), event->position());
    event->accept();
}

void CropView::keyPressEvent(QKeyEvent* event) {
    const QPointF middle(kSide / 2.0, kSide / 2.0);
    switch (event->key()) {
    case Qt::Key_Left:
        _pan({-kKeyStep, 0});
        break;
    case Qt::Key_Right:
        _pan({kKeyStep, 0});
        break;
    case Qt::Key_Up:
        _pan({0, -kKeyStep});
        break;
    case Qt::Key_Down:
        _pan({0, kKeyStep});
        break;
    case Qt::Key_Plus:
    // On many layouts plus is Shift with this key, so zooming in works without Shift.
    case Qt::Key_Equal:
        _zoom(kKeyZoom, middle);
        break;
    case Qt::Key_Minus:
        _zoom(1 / kKeyZoom, middle);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool CropView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        // A touchpad pinch: the value is the change of scale since the last event.
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // A value of -1 or less makes the factor non-positive, which _zoom() drops.
            _zoom(1 + gesture->value(), gesture->position());
            return true;
        }
    } else if (event->type() == QEvent::Gesture) {
        // A touch screen pinch.
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            // A pinch also reports turning and movement of its centre; without this check such an
            // event would apply the last scale step again.
            if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
                _zoom(pinch->scaleFactor(), mapFromGlobal(pinch->centerPoint()));
            gestures->accept(pinch);
            return true;
        }
    }
    return QWidget::event(event);
}
