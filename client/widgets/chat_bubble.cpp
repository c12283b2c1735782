/*
 * Measures and paints one chat message: a sender header, a bubble holding quote, text, expand
 * label and footer, and a circle beside own messages. The constructor settles whether the text is
 * shortened. geometry then sizes the blocks, wraps the bubble round them and returns rectangles
 * relative to the row's top left corner; paint calls it again and draws into them. estimateHeight
 * adds up the same gaps and blocks without laying out text, so a change to the vertical spacing
 * has to be made in both.
 */
#include "widgets/chat_bubble.h"

#include "theme/stylesheet.h"
#include "utils/chat_format.h"
#include "widgets/initial_disc.h"
#include "widgets/shown_name.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kGroupGap = 10;  // above a message that opens a group
constexpr int kInGroupGap = 3; // between messages of one group
constexpr int kBottomGap = 1;
constexpr int kHeaderGap = 4; // header to bubble
constexpr int kHeaderNameGap = 8;
constexpr int kCircleGap = 6; // bubble to own circle
constexpr int kPadH = 12;
constexpr int kPadV = 8;
constexpr int kContentGap = 4;
constexpr int kRadius = 16;
constexpr int kTightRadius = 4;
constexpr int kQuotePadH = 8;
constexpr int kQuotePadV = 5;
constexpr int kQuoteEdge = 3;
constexpr int kFooterGap = 8;
constexpr int kMinBubble = 60;

QFont sized(const QFont& base, int pixels, int weight = QFont::Normal, bool italic = false) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(italic);
    return font;
}

QString displayText(const QString& text) {
    QString shown = text;
    // QTextLayout does not start a new line at a newline character but does at a line separator.
    // One character replaces one, so the length stays the same.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return shown;
}

// Lays `text` out in lines of at most `maxWidth`, breaking at word boundaries, or
// anywhere inside a word longer than a line. Returns the size the lines take.
QSize layOut(QTextLayout& layout, int maxWidth) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    const QFontMetrics metrics(layout.font());
    qreal y = 0;
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(maxWidth);
        line.setPosition(QPointF(0, y));
        // Lines advance by the font's line spacing, the same height textSize gives a single line,
        // so both ways of measuring agree on a one-line text.
        y += metrics.lineSpacing();
        widest = qMax(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // Rounded up, so that a fraction of a unit is not lost from the room the text gets.
    return QSize(int(std::ceil(widest)), int(std::ceil(y)));
}

// The size of the message text. Most messages are one short line: those skip the
// line breaker, which keeps measuring 50,000 rows fast.
QSize textSize(const QString& text, const QFont& font, const QFontMetrics& metrics, int maxWidth) {
    if (!text.contains(QLatin1Char('\n'))) {
        const int advance = metrics.horizontalAdvance(text);
        // A single line that fits needs no layout; text with a newline or a greater width goes
        // through the line breaker below.
        if (advance <= maxWidth)
            return QSize(advance, metrics.lineSpacing());
    }
    QTextLayout layout(displayText(text), font);
    return layOut(layout, maxWidth);
}

QPainterPath bubblePath(const QRectF& r, bool isMine) {
    // Every corner round, except the one toward the sender: bottom right for own
    // messages, bottom left for others.
    const qreal tl = kRadius, tr = kRadius;
    const qreal br = isMine ? kTightRadius : kRadius;
    const qreal bl = isMine ? kRadius : kTightRadius;
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    // Angles run counter-clockwise from three o'clock, so a sweep of -90 follows the outline
    // clockwise: this corner goes from 90, its top, to 0, its right side. The other three arcs
    // continue in the same direction.
    path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

const QString& quotePrefix() {
    static const QString prefix = QStringLiteral("В ответ на ");
    return prefix;
}

QString quoteTitle(const ReplyTo& reply) {
    return quotePrefix() + reply.user;
}

// The title as drawn: the name cut off and isolated on its own, after the prefix.
QString shownQuoteTitle(const ReplyTo& reply, const QFontMetrics& metrics, int width) {
    // The name gets what the prefix leaves over. When the prefix alone fills the width, it is
    // elided and the name is dropped.
    const int room = width - metrics.horizontalAdvance(quotePrefix());
    if (room <= 0)
        return metrics.elidedText(quotePrefix(), Qt::ElideRight, width);
    return quotePrefix() + shownName(reply.user, metrics, room);
}

QString quoteLine(const ReplyTo& reply) {
    // One elided line: its start is all it can show, and measuring more costs time.
    constexpr qsizetype kQuoteChars = 300;
    QString line = reply.text.left(kQuoteChars);
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

// Where a long text is cut: after kShownChars characters or at the end of its
// kShownLines-th line, whichever comes first.
qsizetype cutOf(const QString& text) {
    // Starts from the character limit, or from the whole length of a shorter text; the loop can
    // only bring the cut forward.
    qsizetype cut = qMin(text.size(), ChatBubble::kShownChars);
    qsizetype from = 0;
    for (int line = 0; line < ChatBubble::kShownLines; ++line) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), from);
        // No further newline before the limit, so the limit decides. For a short text that is its
        // full size, which isLong reads as nothing to cut.
        if (end < 0 || end >= cut)
            return cut;
        from = end + 1;
    }
    // `from` is one past the last counted newline, so the newline itself is left out. With a limit
    // of 2 lines, "a\nb\nc" ends the loop with from = 4 and is cut at 3, giving "a\nb".
    return from - 1;
}

// The text as a shortened bubble shows it, without cutting a surrogate pair in two.
QString shortenedText(const QString& text) {
    qsizetype cut = cutOf(text);
    // A character outside the 16-bit range takes two units. If they sit at 9 and 10 and the cut is
    // 10, the unit at 9 is a high surrogate and the cut moves to 9, dropping the whole character.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

const QString& editedMark() {
    static const QString mark = QStringLiteral("отредактировано");
    return mark;
}

} // namespace

// The metrics are built from the fonts, and the line heights from the metrics. C++ initialises
// members in the order the class declares them, whatever the order here, so the declarations must
// keep fonts before metrics and metrics before line heights.
ChatBubble::Fonts::Fonts(const QFont& base)
    : text(sized(base, 15)), small(sized(base, 11)),
      smallItalic(sized(base, 11, QFont::Normal, true)), name(sized(base, 13, QFont::Bold)),
      quote(sized(base, 12)), textMetrics(text), smallMetrics(small), nameMetrics(name),
      quoteMetrics(quote), timeWidth(0),
      editedWidth(QFontMetrics(smallItalic).horizontalAdvance(editedMark())), averageAdvance(0),
      textLine(textMetrics.lineSpacing()), smallLine(smallMetrics.lineSpacing()),
      quoteLine(quoteMetrics.lineSpacing()) {
    // Every time takes the room of the widest one, so measuring a row needs no formatting.
    int digit = 0;
    for (char c = '0'; c <= '9'; ++c)
        digit = qMax(digit, smallMetrics.horizontalAdvance(QLatin1Char(c)));
    // Room for four of the widest digit and a colon: digits 6 wide and a colon 3 wide give 27.
    timeWidth = 4 * digit + smallMetrics.horizontalAdvance(QLatin1Char(':'));
    const QString sample = QStringLiteral("Привет, как дела? Всё хорошо, спасибо. Hello there!");
    // The mean width of one character over mixed Russian and English text, which estimateHeight
    // multiplies by a text's length.
    averageAdvance = qreal(textMetrics.horizontalAdvance(sample)) / sample.size();
}

int ChatBubble::maxContentWidth(int width, bool isMine, bool showHeader) {
    const bool indent = !isMine && !showHeader;
    // Own messages give up the space of the circle at the right and its gap; others give up the
    // indent when they have no header.
    const int room = isMine ? width - 2 * kSidePadding - kOwnCircle - kCircleGap
                            : width - 2 * kSidePadding - (indent ? kIndent : 0);
    // Takes the smaller of the row's share and the free room, but at least 60. Even in a very
    // narrow row the content is therefore 60 - 2 * 12 = 36 wide, and the bubble may be wider than
    // the room.
    const int maxBubble = qMax(kMinBubble, qMin(int(width * kWidthShare), room));
    return maxBubble - 2 * kPadH;
}

bool ChatBubble::isLong(const QString& text) {
    return cutOf(text) < text.size();
}

QString ChatBubble::expandLabel() {
    return QStringLiteral("Показать полностью");
}

int ChatBubble::estimateHeight(const MessageModel& message, bool isMine, bool showHeader, int width,
                               const Fonts& fonts, bool expanded) {
    int height = (showHeader ? kGroupGap : kInGroupGap) + 2 * kPadV + kBottomGap + fonts.smallLine;
    // Own messages never show a header, so one that opens a group gets only the larger gap above
    // it.
    if (showHeader && !isMine)
        height += kHeaderCircle + kHeaderGap;
    if (message.replyTo)
        height += 2 * fonts.quoteLine + 2 * kQuotePadV + kContentGap;
    const bool shortened = !expanded && isLong(message.text);
    // The same shortening as in the constructor, so that the estimate counts the text the bubble
    // will show.
    const QString text = shortened ? shortenedText(message.text) : message.text;
    if (shortened)
        height += fonts.nameMetrics.lineSpacing() + kContentGap;
    if (!text.isEmpty()) {
        // Lines from the text's length alone: no shaping, no line breaking.
        const qsizetype breaks = text.count(QLatin1Char('\n'));
        const qreal advance = text.size() * fonts.averageAdvance;
        const int maxContent = qMax(1, maxContentWidth(width, isMine, showHeader));
        // Takes the larger of the paragraph count and the lines the total width would fill: 3
        // newlines and an advance of 900 at a width of 300 give max(4, 3) = 4. Paragraphs that
        // wrap separately can need more, so this remains an estimate.
        const int lines = qMax(int(breaks + 1), int(std::ceil(advance / maxContent)));
        height += lines * fonts.textLine + kContentGap;
    }
    return height;
}

// `_shownText` depends on `_shortened`, so the class must declare `_shortened` first. Both are
// fixed here; showing the full text takes a new bubble built with `expanded` set.
ChatBubble::ChatBubble(const MessageModel& message, bool isMine, bool showHeader, bool expanded)
    : _message(message), _isMine(isMine), _showHeader(showHeader),
      _shortened(!expanded && isLong(message.text)),
      _shownText(_shortened ? shortenedText(message.text) : message.text) {}

// Blocks that the message lacks keep their default, empty rectangle, and paint relies on that to
// skip them. Width is the input and height a result, so another width needs a fresh call.
ChatBubble::Geometry ChatBubble::geometry(int width, const Fonts& fonts) const {
    Geometry g;
    const bool header = _showHeader && !_isMine;
    const bool indent = !_isMine && !_showHeader;
    const int maxContent = maxContentWidth(width, _isMine, _showHeader);

    int y = _showHeader ? kGroupGap : kInGroupGap;
    if (header) {
        g.headerCircle = QRect(kSidePadding, y, kHeaderCircle, kHeaderCircle);
        // QRect::right() is the last column inside, hence the + 1: a circle at x = 10 that is 30
        // wide has right() = 39, and the name starts at 40 + 8 = 48.
        const int nameX = g.headerCircle.right() + 1 + kHeaderNameGap;
        // A little slack: the painter may round the advance up.
        const int nameWidth = qMin(fonts.nameMetrics.horizontalAdvance(_message.senderName) + 4,
                                   width - kSidePadding - nameX);
        g.headerName = QRect(nameX, y, qMax(0, nameWidth), kHeaderCircle);
        y += kHeaderCircle + kHeaderGap;
    }

    // Content sizes first, then the bubble wraps them.
    QSize quote;
    if (_message.replyTo) {
        const QFontMetrics& m = fonts.quoteMetrics;
        // Despite its name, this holds the width of the wider of the two quote lines. They are
        // measured in full and capped to the content width below; paint shortens them to fit.
        const int lines = qMax(m.horizontalAdvance(quoteTitle(*_message.replyTo)),
                               m.horizontalAdvance(quoteLine(*_message.replyTo)));
        quote = QSize(qMin(maxContent, lines + kQuoteEdge + 2 * kQuotePadH),
                      2 * m.lineSpacing() + 2 * kQuotePadV);
    }
    const QSize text = _shownText.isEmpty()
                           ? QSize()
                           : textSize(_shownText, fonts.text, fonts.textMetrics, maxContent);
    const QSize expand =
        _shortened ? QSize(qMin(maxContent, fonts.nameMetrics.horizontalAdvance(expandLabel()) + 4),
                           fonts.nameMetrics.lineSpacing())
                   : QSize();
    int footerWidth = fonts.timeWidth;
    if (_message.edited)
        footerWidth += kFooterGap + fonts.editedWidth;
    // The footer is present in every bubble, so the content is never empty, even for a message
    // without text.
    const QSize footer(qMin(maxContent, footerWidth), fonts.smallMetrics.lineSpacing());

    // The widest block sets the bubble's width: a quote of 120, a text of 80 and a footer of 50
    // give 120 + 2 * 12 = 144.
    const int contentWidth =
        std::max({quote.width(), text.width(), expand.width(), footer.width()});
    // Each optional block adds its height and the gap beneath it, and the placing below steps down
    // by the same amounts. A text of 20 over a footer of 14 makes 14 + 20 + 4 = 38, and the bubble
    // is 38 + 2 * 8 = 54 high.
    int contentHeight = footer.height();
    if (!quote.isEmpty())
        contentHeight += quote.height() + kContentGap;
    if (!text.isEmpty())
        contentHeight += text.height() + kContentGap;
    if (!expand.isEmpty())
        contentHeight += expand.height() + kContentGap;
    const QSize bubble(contentWidth + 2 * kPadH, contentHeight + 2 * kPadV);

    int bubbleX;
    if (_isMine) {
        // Own bubbles are placed from the right edge inward, so a narrower one starts further
        // right and its distance to the circle stays the same.
        bubbleX = width - kSidePadding - kOwnCircle - kCircleGap - bubble.width();
    } else {
        bubbleX = kSidePadding + (indent ? kIndent : 0);
    }
    g.bubble = QRect(QPoint(bubbleX, y), bubble);

    // Blocks inside the bubble: packed to the right for own messages, left otherwise.
    const int left = g.bubble.left() + kPadH;
    // The first column past the content, so that right - left is the full content width.
    const int right = g.bubble.right() + 1 - kPadH;
    // With content from 100 to 220, a block 80 wide starts at 140 in an own message and at 100 in
    // another's.
    auto place = [&](const QSize& size, int top) {
        return QRect(QPoint(_isMine ? right - size.width() : left, top), size);
    };
    int cy = g.bubble.top() + kPadV;
    if (!quote.isEmpty()) {
        g.quote = place(quote, cy);
        cy += quote.height() + kContentGap;
    }
    if (!text.isEmpty()) {
        g.text = place(text, cy);
        cy += text.height() + kContentGap;
    }
    if (!expand.isEmpty()) {
        g.expand = place(expand, cy);
        cy += expand.height() + kContentGap;
    }
    // The footer spans the content width, the time at its end.
    g.footer = QRect(left, cy, right - left, footer.height());

    if (_isMine) {
        // The circle's lower edge lines up with the bubble's, so beside a tall bubble it sits at
        // the bottom.
        g.ownCircle = QRect(width - kSidePadding - kOwnCircle, g.bubble.bottom() + 1 - kOwnCircle,
                            kOwnCircle, kOwnCircle);
    }
    g.height = g.bubble.bottom() + 1 + kBottomGap;
    return g;
}

void ChatBubble::paint(QPainter& painter, const QRect& row, const Fonts& fonts,
                       const Palette& palette) const {
    // The layout is worked out anew from the row's width, so the row's height fits only if it was
    // measured with that same width and these fonts.
    const Geometry g = geometry(row.width(), fonts);
    painter.save();
    // From here on the coordinates are those of geometry, with the row's corner at 0, 0.
    painter.translate(row.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    if (!g.headerCircle.isEmpty()) {
        paintInitialDisc(painter, g.headerCircle, _message.senderName, tokens::warmGradient());
        painter.setFont(fonts.name);
        painter.setPen(palette.accent);
        const QString name =
            shownName(_message.senderName, fonts.nameMetrics, g.headerName.width());
        painter.drawText(g.headerName, Qt::AlignLeft | Qt::AlignVCenter, name);
    }

    // The 1-unit border sits inside the bubble's outline.
    const QRectF outline = QRectF(g.bubble).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(_isMine ? withOpacity(palette.accent, 0.15) : palette.divider, 1));
    painter.setBrush(_isMine ? withOpacity(palette.accent, 0.25) : palette.panel);
    painter.drawPath(bubblePath(outline, _isMine));

    if (_message.replyTo) {
        const ReplyTo& reply = *_message.replyTo;
        QPainterPath box;
        box.addRoundedRect(QRectF(g.quote), 6, 6);
        // The clip rounds the corners of the two square fills. Restoring straight afterwards lifts
        // it before the quote's text is drawn.
        painter.save();
        painter.setClipPath(box);
        painter.fillRect(g.quote, withOpacity(palette.accent, 0.06));
        painter.fillRect(QRect(g.quote.topLeft(), QSize(kQuoteEdge, g.quote.height())),
                         palette.accent);
        painter.restore();
        const QFontMetrics& m = fonts.quoteMetrics;
        // Leaves out the coloured edge and the padding, the same amounts geometry added around the
        // quote's text.
        const QRect inner =
            g.quote.adjusted(kQuoteEdge + kQuotePadH, kQuotePadV, -kQuotePadH, -kQuotePadV);
        painter.setFont(fonts.quote);
        painter.setPen(palette.accent);
        painter.drawText(QRect(inner.topLeft(), QSize(inner.width(), m.lineSpacing())),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         shownQuoteTitle(reply, m, inner.width()));
        painter.setPen(palette.mutedText);
        painter.drawText(
            QRect(inner.left(), inner.top() + m.lineSpacing(), inner.width(), m.lineSpacing()),
            Qt::AlignLeft | Qt::AlignVCenter,
            m.elidedText(quoteLine(reply), Qt::ElideRight, inner.width()));
    }

    if (!g.text.isEmpty()) {
        painter.setPen(palette.textColor);
        QTextLayout layout(displayText(_shownText), fonts.text);
        // The lines are broken a second time here. The extra unit of width keeps a line that only
        // just fitted when measured from wrapping because of rounding.
        layOut(layout, g.text.width() + 1);
        layout.draw(&painter, g.text.topLeft());
    }
    if (!g.expand.isEmpty()) {
        painter.setFont(fonts.name);
        painter.setPen(palette.accent);
        painter.drawText(g.expand, Qt::AlignLeft | Qt::AlignVCenter, expandLabel());
    }

    painter.setPen(palette.mutedText);
    painter.setFont(fonts.small);
    // The time and the edited mark share the footer rectangle, aligned to opposite ends; geometry
    // counted both widths and a gap of 8 between them.
    painter.drawText(g.footer, Qt::AlignRight | Qt::AlignVCenter,
                     chat_format::messageTime(_message.createdAt));
    if (_message.edited) {
        painter.setFont(fonts.smallItalic);
        painter.drawText(g.footer, Qt::AlignLeft | Qt::AlignVCenter, editedMark());
    }

    if (!g.ownCircle.isEmpty())
        paintInitialDisc(painter, g.ownCircle, _message.senderName, tokens::warmGradient());
    painter.restore();
}
