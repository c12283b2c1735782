#include "widgets/unread_badge.h"

#include "theme/colour_tokens.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <optional>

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

namespace {

// Shaping the digits costs more than all else a new count does: each text's width is kept
// for as long as the application's font stays the same.
int textWidth(int count) {
    constexpr int kLongest = 100; // every count past 99 reads "99+"
    static std::optional<QFont> measuredIn;
    static std::array<int, kLongest + 1> widths;
    if (const QFont now = QGuiApplication::font(); !measuredIn || !(now == *measuredIn)) {
        measuredIn = now;
        widths.fill(-1); // not measured yet
    }
    int& width = widths[std::clamp(count, 0, kLongest)];
    if (width < 0)
        width = QFontMetrics(badgeFont()).horizontalAdvance(text(count));
    return width;
}

// Whether any part of `widget` is inside its window: one scrolled out of sight needs no
// repaint now, since the scroll that brings it back paints what it uncovers.
bool inSight(const QWidget* widget) {
    QRect shown = widget->rect();
    for (const QWidget* w = widget; !w->isWindow() && !shown.isEmpty(); w = w->parentWidget())
        shown = shown.translated(w->pos()) & w->parentWidget()->rect();
    return !shown.isEmpty();
}

} // namespace

QSize size(int count) {
    return {std::max(kHeight, textWidth(count) + 10) + 2 * kRing, kHeight + 2 * kRing};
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
    if (unread_badge::inSight(this))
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
