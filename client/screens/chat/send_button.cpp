/*
 * Paints the whole button by hand in layers, each over the last: gradient circle, shade while
 * pressed, ring while focused, then the icon.
 */
#include "screens/chat/send_button.h"

#include "theme/colour_tokens.h"
#include "widgets/icons.h"

#include <QLinearGradient>
#include <QPainter>

SendButton::SendButton(QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(QStringLiteral("Отправить"));
    setToolTip(QStringLiteral("Отправить (Ctrl+Enter)"));
    setFixedSize(kDiameter, kDiameter);
    setCursor(Qt::PointingHandCursor);
    // Reachable by Tab, but a click leaves the focus in the message field.
    setFocusPolicy(Qt::TabFocus);
}

void SendButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    const tokens::Gradient fill = tokens::warmGradient();
    gradient.setColorAt(0, fill.start);
    gradient.setColorAt(1, fill.end);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(rect());
    if (isDown()) {
        painter.setBrush(tokens::colour(tokens::pressedShade));
        painter.drawEllipse(rect());
    }
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(tokens::colour(tokens::accentRing), 2));
        // Inset by 2 with a pen 2 wide, the ring covers 1 to 3 units in from the edge, so the
        // widget's bounds don't cut it.
        painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    const int iconSize = 20;
    // Centred, then moved one unit right: with a 42-unit button and a 20-unit icon, x is 22 / 2 +
    // 1 = 12 and y is 11.
    const QRect iconRect(QPoint((width() - iconSize) / 2 + 1, (height() - iconSize) / 2),
                         QSize(iconSize, iconSize));
    painter.drawPixmap(
        iconRect, iconPixmap(QStringLiteral("send"), tokens::colour(tokens::onAccent), iconSize));
}
