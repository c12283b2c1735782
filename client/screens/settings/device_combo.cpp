/*
 * Paints the closed combo box by hand from a stored palette and fills it from a list of devices,
 * with each device's id kept as its item's data. An index of -1 is a normal state here: nothing is
 * chosen, the placeholder shows and the chosen id is empty. Opening the list and picking from it
 * stay with QComboBox.
 */
#include "screens/settings/device_combo.h"

#include "screens/settings/device_combo_accessible.h"

#include "theme/stylesheet.h"
#include "widgets/icons.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QPainter>
#include <QSignalBlocker>
#include <QWheelEvent>

namespace {
constexpr int kHeight = 44;
constexpr int kPadding = 12;
constexpr int kArrow = 24;
} // namespace

DeviceCombo::DeviceCombo(const QString& fallbackName, QWidget* parent)
    : QComboBox(parent), _fallbackName(fallbackName), _colors(Palette::dark()) {
    // A function-local static is initialised once, so the accessibility factory is installed with
    // the first combo and not again for later ones.
    static const bool readable = [] {
        QAccessible::installFactory(deviceComboAccessible);
        return true;
    }();
    Q_UNUSED(readable)
    setPlaceholderText(QStringLiteral("По умолчанию"));
    // Bases the width hint on a minimum of 8 characters instead of the longest device name, so a
    // long name is elided and does not widen the layout.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCurrentIndex(-1);
}

void DeviceCombo::setDevices(const QList<AudioDevice>& devices, const QString& chosenId) {
    // Clearing and refilling can move the current index, and listeners must not take those steps
    // for a choice by the user.
    const QSignalBlocker quiet(this);
    clear();
    int chosen = -1;
    for (int i = 0; i < devices.size(); ++i) {
        const AudioDevice& d = devices[i];
        // The number is the position in the whole list, labelled devices included: labels "",
        // "USB", "" read as fallback 1, "USB", fallback 3.
        const QString text = d.label.isEmpty() ? _fallbackName + QString::number(i + 1) : d.label;
        addItem(text, d.deviceId);
        // The first match wins if an id occurs twice. An empty `chosenId` matches nothing, not
        // even a device whose own id is empty.
        if (!chosenId.isEmpty() && d.deviceId == chosenId && chosen < 0)
            chosen = i;
    }
    setCurrentIndex(chosen);
    update();
}

QString DeviceCombo::chosenId() const {
    return currentIndex() < 0 ? QString() : currentData().toString();
}

// Mouse, keyboard and the accessible actions open the list through this virtual, so one check
// covers them.
void DeviceCombo::showPopup() {
    if (count() == 0)
        return;
    QComboBox::showPopup();
}

QSize DeviceCombo::sizeHint() const {
    return {QComboBox::sizeHint().width(), kHeight};
}

QSize DeviceCombo::minimumSizeHint() const {
    // 24 + 3 * 12 = 60, which lets a layout squeeze the field down to little more than its arrow.
    return {kArrow + 3 * kPadding, kHeight};
}

void DeviceCombo::restyle(const Palette& p) {
    // The field is painted here; its open list follows the application style sheet.
    _colors = p;
    update();
}

void DeviceCombo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool open = count() > 0;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Focus takes precedence with a thicker accent line, then hover, which counts just when there
    // are devices to choose from; otherwise the outline is faint.
    QColor outline = hasFocus() ? _colors.accent : withOpacity(_colors.mutedText, 0.45);
    if (underMouse() && !hasFocus() && open)
        outline = _colors.textColor;
    painter.setPen(QPen(outline, hasFocus() ? 2 : 1));
    painter.setBrush(_colors.raisedPanel);
    painter.drawRoundedRect(box, 8, 8);

    const bool hint = currentIndex() < 0;
    // The right side leaves 12 + 24 + 4 = 40 for the arrow: in a field 200 wide the text runs from
    // 12 to 160 and is elided at 148.
    const QRect textRect = rect().adjusted(kPadding, 0, -(kPadding + kArrow + 4), 0);
    painter.setPen(hint ? _colors.mutedText : _colors.textColor);
    painter.setFont(font());
    const QString text = hint ? placeholderText() : currentText();
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));

    // The arrow fades with nothing to choose from.
    const QColor arrow = open ? _colors.textColor : withOpacity(_colors.mutedText, 0.5);
    painter.drawPixmap(width() - kPadding - kArrow, (height() - kArrow) / 2,
                       iconPixmap(QStringLiteral("arrow_drop_down"), arrow, kArrow));
}

void DeviceCombo::wheelEvent(QWheelEvent* event) {
    // The wheel scrolls the page; a device changes only by a deliberate choice.
    event->ignore();
}
