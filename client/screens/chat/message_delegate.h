#pragma once

#include "screens/chat/message_list_model.h"
#include "theme/app_theme.h"
#include "widgets/chat_bubble.h"

#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>

// Paints the rows of a MessageListModel: date chips and ChatBubbles, no widget per
// message. A row is measured exactly when it is first shown and kept until the width or
// the font changes; rows not shown yet are laid out with a cheap estimate, so opening a
// long conversation does not measure every message.
class MessageDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MessageDelegate(QObject* parent = nullptr);

    void restyle(const Palette& palette);
    const Palette& palette() const { return _palette; }
    void setBaseFont(const QFont& font);
    // The list's width; a change forgets every measured height.
    void setWidth(int width);
    int width() const { return _width; }
    void clearCache();
    qsizetype cachedHeights() const { return _heights.size(); }

    // The bubble drawn for `index` (a message row) within `itemRect`, in view coordinates.
    QRect bubbleRect(const QModelIndex& index, const QRect& itemRect) const;
    // The "Показать полностью" link of a shortened text, in view coordinates; else empty.
    QRect expandRect(const QModelIndex& index, const QRect& itemRect) const;

    // The exact height of the row at `option.rect`'s width, measured once and kept.
    int measure(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    static quint64 _key(const MessageListModel::Row& row);
    ChatBubble _bubble(const QModelIndex& index) const;
    void _paintSeparator(QPainter* painter, const QRect& rect, const QString& text) const;

    Palette _palette;
    ChatBubble::Fonts _fonts;
    QFont _chipFont;
    int _separatorHeight = 0;
    int _width = 0;
    mutable QHash<quint64, int> _heights;
};
