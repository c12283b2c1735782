/*
 * Draws and measures the rows of the message list, building a short-lived ChatBubble from the
 * model whenever a row needs geometry, height or paint. Exact heights live in one cache that
 * measure fills and sizeHint reads, falling back to an estimate. The cache is keyed by row content
 * and not by width or font, so a change of either has to pass through setWidth or setBaseFont,
 * which empty it. Date separators skip the cache and share one height derived from the chip font.
 */
#include "screens/chat/message_delegate.h"

#include "screens/chat/message_list_model.h"

#include <QFontMetrics>
#include <QPainter>

namespace {
constexpr int kChipPadH = 10;
constexpr int kChipPadV = 3;
constexpr int kSeparatorMargin = 10;
const QColor kChipFill(0, 0, 0, 51); // black at 20 %

// Null when the index is invalid or belongs to another kind of model, for example a proxy; callers
// then draw nothing and report an empty size or rectangle.
const MessageListModel* listModel(const QModelIndex& index) {
    return qobject_cast<const MessageListModel*>(index.model());
}

bool isSeparator(const QModelIndex& index) {
    return index.data(MessageListModel::KindRole).toInt() ==
           int(MessageListModel::RowKind::Separator);
}
} // namespace

MessageDelegate::MessageDelegate(QObject* parent)
    : QStyledItemDelegate(parent), _palette(Palette::dark()) {
    // Fills the fonts and the separator height, which later measuring and painting rely on.
    setBaseFont(QFont());
}

void MessageDelegate::restyle(const Palette& palette) {
    // Colours never change a row's height: the measured heights stay.
    _palette = palette;
}

void MessageDelegate::setBaseFont(const QFont& font) {
    _fonts = ChatBubble::Fonts(font);
    _chipFont = font;
    // Small, but read at a glance: a size up from the time stamps, and heavier.
    _chipFont.setPixelSize(13);
    _chipFont.setWeight(QFont::DemiBold);
    // With a font height of 16 this is 16 + 6 + 20 = 42: the text, the chip's padding above and
    // below, and the margin on both sides.
    _separatorHeight = QFontMetrics(_chipFont).height() + 2 * kChipPadV + 2 * kSeparatorMargin;
    clearCache();
}

void MessageDelegate::setWidth(int width) {
    // Repeated calls with the same width must keep the cache, or every layout would lose the exact
    // heights.
    if (width == _width)
        return;
    _width = width;
    clearCache();
}

void MessageDelegate::clearCache() {
    _heights.clear();
}

ChatBubble MessageDelegate::_bubble(const QModelIndex& index) const {
    // Not checked for null here: callers make sure first that the index belongs to a
    // MessageListModel and is a message row.
    const MessageListModel* model = listModel(index);
    const MessageListModel::Row& row = model->row(index.row());
    return ChatBubble(model->messageAt(index.row()), row.isMine, row.showHeader,
                      model->isExpanded(index.row()));
}

QRect MessageDelegate::bubbleRect(const QModelIndex& index, const QRect& itemRect) const {
    if (!index.isValid() || !listModel(index) || isSeparator(index))
        return {};
    // The geometry is laid out from the origin for a row of this width, so it is moved to where
    // the item sits in the view.
    return _bubble(index).geometry(itemRect.width(), _fonts).bubble.translated(itemRect.topLeft());
}

QRect MessageDelegate::expandRect(const QModelIndex& index, const QRect& itemRect) const {
    if (!index.isValid() || !listModel(index) || isSeparator(index))
        return {};
    const QRect link = _bubble(index).geometry(itemRect.width(), _fonts).expand;
    // A missing link stays a null rectangle instead of one moved to the item's corner.
    return link.isEmpty() ? QRect() : link.translated(itemRect.topLeft());
}

quint64 MessageDelegate::_key(const MessageListModel::Row& row) {
    // Serial 5 gives 11 with a header and 10 without. Edited or expanded messages get a new serial
    // from the model, so their old height is no longer found. The header can come or go under the
    // same serial when neighbours change, hence its own bit.
    return (row.serial << 1) | (row.showHeader ? 1u : 0u);
}

QSize MessageDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // Until setWidth has been called, the width comes from the option's rectangle.
    const int width = _width > 0 ? _width : option.rect.width();
    const MessageListModel* model = listModel(index);
    if (!model)
        return QSize(width, 0);
    const MessageListModel::Row& row = model->row(index.row());
    if (row.kind == MessageListModel::RowKind::Separator)
        return QSize(width, _separatorHeight);
    // Rows never drawn yet take a quick estimate; drawing a row measures it exactly.
    const auto it = _heights.constFind(_key(row));
    if (it != _heights.cend())
        return QSize(width, *it);
    // The estimate is not stored, so a later measure still computes the exact height.
    return QSize(width, ChatBubble::estimateHeight(model->messageAt(index.row()), row.isMine,
                                                   row.showHeader, width, _fonts,
                                                   model->isExpanded(index.row())));
}

int MessageDelegate::measure(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const MessageListModel* model = listModel(index);
    if (!model)
        return 0;
    const MessageListModel::Row& row = model->row(index.row());
    if (row.kind == MessageListModel::RowKind::Separator)
        return _separatorHeight;
    const quint64 key = _key(row);
    const auto it = _heights.constFind(key);
    if (it != _heights.cend())
        return *it;
    // The width is not part of the key, so option.rect has to be as wide as the value given to
    // setWidth; otherwise a height for one width would be served for another.
    const int exact = _bubble(index).height(option.rect.width(), _fonts);
    _heights.insert(key, exact);
    return exact;
}

void MessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const MessageListModel* model = listModel(index);
    if (!model)
        return;
    const MessageListModel::Row& row = model->row(index.row());
    if (row.kind == MessageListModel::RowKind::Separator) {
        // The text is asked for at each paint because it depends on today's date.
        _paintSeparator(painter, option.rect, model->separatorText(index.row()));
        return;
    }
    _bubble(index).paint(*painter, option.rect, _fonts, _palette);
}

void MessageDelegate::_paintSeparator(QPainter* painter, const QRect& rect,
                                      const QString& text) const {
    const QFontMetrics metrics(_chipFont);
    const QSize chip(metrics.horizontalAdvance(text) + 2 * kChipPadH,
                     metrics.height() + 2 * kChipPadV);
    // Centred in the row: in a 42 pixel row a 22 pixel chip starts (42 - 22) / 2 = 10 below the
    // top, which is the separator margin.
    const QRect box(QPoint(rect.center().x() - chip.width() / 2,
                           rect.top() + (rect.height() - chip.height()) / 2),
                    chip);
    // The painter is shared with the other rows, so its pen, brush, font and hints are put back at
    // the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(kChipFill);
    // A radius of half the height makes the short ends full half circles.
    painter->drawRoundedRect(box, chip.height() / 2.0, chip.height() / 2.0);
    painter->setFont(_chipFont);
    painter->setPen(_palette.mutedText);
    painter->drawText(box, Qt::AlignCenter, text);
    painter->restore();
}
