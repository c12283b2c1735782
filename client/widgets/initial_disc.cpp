#include "widgets/initial_disc.h"

#include "theme/colour_tokens.h"
#include <QLinearGradient>
#include <QPainter>

QString avatarInitial(const QString& name) {
    // Invisible direction marks and controls in front would make an empty disc.
    qsizetype start = 0;
    while (start < name.size() && (name[start].category() == QChar::Other_Format ||
                                   name[start].category() == QChar::Other_Control))
        ++start;
    if (start == name.size())
        return QStringLiteral("?");
    // A character outside the basic plane takes two code units; one alone would draw a
    // broken glyph.
    const bool pair = start + 1 < name.size() && name[start].isHighSurrogate() &&
                      name[start + 1].isLowSurrogate();
    return name.mid(start, pair ? 2 : 1).toUpper();
}

void paintInitialDisc(QPainter& painter, const QRectF& circle, const QString& name,
                      const tokens::Gradient& fill) {
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    QLinearGradient gradient(circle.topLeft(), circle.topRight());
    gradient.setColorAt(0, fill.start);
    gradient.setColorAt(1, fill.end);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(circle);

    QFont font = painter.font();
    font.setPixelSize(qMax(1, qRound(circle.width() * 0.4)));
    font.setWeight(QFont::Bold);
    font.setItalic(false);
    painter.setFont(font);
    painter.setPen(tokens::colour(tokens::onAccent));
    painter.drawText(circle, Qt::AlignCenter, avatarInitial(name));
    painter.restore();
}
