#include "widgets/unread_badge.h"

#include "theme/colour_tokens.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace unread_badge {
namespace {

constexpr int kHeight = 18;
constexpr int kRing = 2;
constexpr int kPixelSize = 11;

QFont badgeFont() {
    QFont font;
    font.setPixelSize(kPixelSize);
    font.setWeight(QFont::Bold);
    return font;
}

} // namespace

QString accessibleName(int count) {
    return QStringLiteral("%1 непрочитанных").arg(count);
}

QString text(int count) {
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

QSize size(int count) {
    const int textWidth = QFontMetrics(badgeFont()).horizontalAdvance(text(count));
    return {std::max(kHeight, textWidth + 10) + 2 * kRing, kHeight + 2 * kRing};
}

void paint(QPainter& painter, const QPointF& topRight, int count, const Palette& palette) {
    if (count <= 0)
        return;
    const QSizeF outer = size(count);
    const QRectF ring(topRight.x() - outer.width(), topRight.y(), outer.width(), outer.height());
    const QRectF pill = ring.adjusted(kRing, kRing, -kRing, -kRing);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.panel);
    painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    painter.setBrush(palette.errorRed);
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setFont(badgeFont());
    painter.setPen(tokens::colour(tokens::onBadge));
    painter.drawText(pill, Qt::AlignCenter, text(count));
    painter.restore();
}

} // namespace unread_badge

UnreadBadge::UnreadBadge(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void UnreadBadge::setCount(int count) {
    count = std::max(0, count);
    if (count == _count)
        return;
    _count = count;
    setAccessibleName(count > 0 ? unread_badge::accessibleName(count) : QString());
    // Resized only when the number gets another width: most changes keep it.
    if (const QSize wanted = unread_badge::size(count); wanted != size())
        setFixedSize(wanted);
    if (isVisibleTo(parentWidget()) != (count > 0))
        setVisible(count > 0);
    update();
}

void UnreadBadge::restyle(const Palette& palette) {
    _palette = palette;
    update();
}

void UnreadBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    unread_badge::paint(painter, QPointF(width(), 0), _count, _palette);
}
