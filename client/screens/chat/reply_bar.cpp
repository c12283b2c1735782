/*
 * Shows the message being answered, its text squeezed into one line while the full text is kept
 * apart. Both a new message and a change of width lead to the same shortening step, which always
 * starts from the kept text, so widening the bar brings words back.
 */
#include "screens/chat/reply_bar.h"

#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

ReplyBar::ReplyBar(QWidget* parent)
    : QFrame(parent), _name(new QLabel(this)), _text(new QLabel(this)),
      _close(new QToolButton(this)) {
    setObjectName(QStringLiteral("replyBar"));
    _close->setAccessibleName(QStringLiteral("Отменить ответ"));
    _close->setToolTip(_close->accessibleName());
    _close->setIconSize(QSize(18, 18));
    _close->setCursor(Qt::PointingHandCursor);
    _name->setObjectName(QStringLiteral("replyName"));
    _text->setObjectName(QStringLiteral("replyText"));
    // Ignored makes the layout disregard the width of the text: a long line can't widen the bar,
    // and the label's width comes from the space left beside the close button.
    _text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Text typed by users must show as typed, never be read as markup.
    _text->setTextFormat(Qt::PlainText);
    _name->setTextFormat(Qt::PlainText);
    connect(_close, &QToolButton::clicked, this, &ReplyBar::closed);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(_name);
    texts->addWidget(_text);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 8, 6);
    row->addLayout(texts, 1);
    row->addWidget(_close, 0, Qt::AlignVCenter);
}

void ReplyBar::setMessage(const QString& senderName, const QString& text) {
    _name->setText(senderName);
    _fullText = text;
    _elide();
}

QString ReplyBar::senderName() const {
    return _name->text();
}

void ReplyBar::restyle(const Palette& p) {
    _close->setIcon(icon(QStringLiteral("close"), p.mutedText, 18));
}

void ReplyBar::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    _elide();
}

void ReplyBar::_elide() {
    QString line = _fullText;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    _text->setText(_text->fontMetrics().elidedText(line, Qt::ElideRight, qMax(0, _text->width())));
}
