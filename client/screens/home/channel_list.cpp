/*
 * Lays out a fixed-width column with a header and two channel buttons, and turns clicks into
 * signals without acting on them itself. The owner pushes the server's name, the unread count and
 * the colours in through setters. No copy of the name is kept: the title label holds it.
 */
#include "screens/home/channel_list.h"

#include "theme/stylesheet.h"
#include "widgets/icons.h"
#include "widgets/unread_badge.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The texts passed in are already in capitals; the font only adds the small size, the weight and
// 1.2 pixels between letters.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("channelCaption"));
    QFont font = label->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    label->setFont(font);
    label->setContentsMargins(16, 0, 8, 0);
    return label;
}

} // namespace

// The initialisers depend on the order in which the members are declared: the title and the close
// button need `_header`, and the badge needs `_text` as its parent. `_entry` may be called this
// early because it uses `this` only as a QWidget, and that base is already built.
ChannelList::ChannelList(QWidget* parent)
    : QWidget(parent), _header(new QWidget(this)), _headerLine(new QFrame(this)),
      _title(new QLabel(_header)), _close(new QToolButton(_header)),
      _textCaption(caption(QStringLiteral("ТЕКСТ"), this)),
      _voiceCaption(caption(QStringLiteral("ГОЛОС"), this)), _text(_entry(QStringLiteral("общий"))),
      _voice(_entry(QStringLiteral("Общий"))), _textBadge(new UnreadBadge(_text)) {
    setObjectName(QStringLiteral("channelList"));
    setSurface(this, Surface::Raised);
    setDivider(_headerLine);
    setFixedWidth(kWidth);

    _header->setFixedHeight(48);
    _title->setObjectName(QStringLiteral("channelTitle"));
    // Names are shown letter for letter; by default a QLabel guesses the format and would render
    // markup found in a name.
    _title->setTextFormat(Qt::PlainText);
    _close->setAccessibleName(QStringLiteral("Закрыть"));
    _close->setToolTip(QStringLiteral("Закрыть"));
    _close->setCursor(Qt::PointingHandCursor);
    _close->setIconSize(QSize(20, 20));
    _close->setFocusPolicy(Qt::StrongFocus);
    auto* headerRow = new QHBoxLayout(_header);
    headerRow->setContentsMargins(16, 0, 8, 0);
    headerRow->addWidget(_title, 1);
    headerRow->addWidget(_close);
    _headerLine->setFixedHeight(1);
    // The text channel's count at the right end of its entry.
    auto* textRow = new QHBoxLayout(_text);
    textRow->setContentsMargins(0, 0, 12, 0);
    // The stretch takes all the free width and so pushes the badge to the right, 12 units from the
    // button's edge.
    textRow->addStretch(1);
    textRow->addWidget(_textBadge, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_header);
    column->addWidget(_headerLine);
    column->addSpacing(16);
    column->addWidget(_textCaption);
    column->addSpacing(4);
    column->addWidget(_text);
    column->addSpacing(16);
    column->addWidget(_voiceCaption);
    column->addSpacing(4);
    column->addWidget(_voice);
    column->addStretch(1);

    connect(_close, &QToolButton::clicked, this, &ChannelList::closeClicked);
    connect(_text, &QPushButton::clicked, this, &ChannelList::textChannelClicked);
    connect(_voice, &QPushButton::clicked, this, &ChannelList::voiceChannelClicked);
    // The buttons get their icons only in `restyle`, so one call here keeps them from being blank
    // until the owner passes its palette.
    restyle(Palette::dark());
}

// Makes a channel button as a child of the column; the caller places it in the layout and connects
// it. The icon is left to `restyle`, as its colour depends on the palette.
QPushButton* ChannelList::_entry(const QString& label) {
    auto* entry = new QPushButton(label, this);
    entry->setObjectName(QStringLiteral("channelEntry"));
    entry->setAccessibleName(label);
    entry->setCursor(Qt::PointingHandCursor);
    // Keeps Enter from pressing this button by default if the column stands inside a dialog.
    entry->setAutoDefault(false);
    entry->setFixedHeight(36);
    entry->setIconSize(QSize(18, 18));
    return entry;
}

void ChannelList::setServerName(const QString& name) {
    _title->setText(name);
}

QString ChannelList::serverName() const {
    return _title->text();
}

void ChannelList::setUnread(int count) {
    _textBadge->setCount(count);
}

void ChannelList::restyle(const Palette& p) {
    _textBadge->restyle(p);
    _close->setIcon(icon(QStringLiteral("close"), p.mutedText, 20));
    _text->setIcon(icon(QStringLiteral("tag"), p.mutedText, 18));
    _voice->setIcon(icon(QStringLiteral("headset"), p.successGreen, 18));
}
