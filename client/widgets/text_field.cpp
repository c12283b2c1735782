#include "widgets/text_field.h"

#include "theme/colour_tokens.h"
#include "theme/stylesheet.h"
#include "widgets/icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace {
constexpr int kIconSize = 22;
constexpr int kHeight = 52;
} // namespace

TextField::TextField(const QString& hint, const QString& iconName, QWidget* parent)
    : QFrame(parent), _hint(hint), _iconName(iconName), _icon(new QLabel(this)),
      _edit(new QLineEdit(this)), _row(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("textField"));
    setFixedHeight(kHeight);
    _icon->setFixedSize(kIconSize, kIconSize);
    _edit->setPlaceholderText(hint);
    _edit->setAccessibleName(hint);
    _edit->setFrame(false);
    _edit->installEventFilter(this);
    // Clicking anywhere in the field (the icon, the padding) focuses the text.
    setFocusProxy(_edit);
    _row->setContentsMargins(14, 0, 8, 0);
    _row->setSpacing(12);
    _row->addWidget(_icon);
    _row->addWidget(_edit, 1);
    _colors = {Qt::white, Qt::gray, Qt::black, Qt::blue};
    _restyle();
}

QString TextField::text() const {
    return _edit->text();
}

void TextField::setColors(const Colors& colors) {
    _colors = colors;
    _restyle();
}

void TextField::addTrailing(QWidget* widget) {
    _row->addWidget(widget);
}

bool TextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _edit &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        _focused = event->type() == QEvent::FocusIn;
        _restyle();
    }
    return QFrame::eventFilter(watched, event);
}

void TextField::_restyle() {
    // A 1 px border is always there (transparent unless focused), so nothing shifts.
    const QColor border = _focused ? _colors.focus : QColor(Qt::transparent);
    setStyleSheet(QStringLiteral("QFrame#textField { background: %1; border: 1px solid %2; "
                                 "border-radius: 12px; }"
                                 "QFrame#textField QLineEdit { background: transparent; border: "
                                 "none; padding: 0; color: %3; font-size: 15px; "
                                 "selection-background-color: %4; selection-color: %5; "
                                 "lineedit-password-character: 8226; "
                                 "lineedit-password-mask-delay: 0; }")
                      .arg(cssColor(_colors.fill), cssColor(border), cssColor(_colors.text),
                           cssColor(_colors.focus), cssColor(tokens::colour(tokens::onAccent))));
    QPalette palette = _edit->palette();
    palette.setColor(QPalette::PlaceholderText, _colors.hint);
    palette.setColor(QPalette::Text, _colors.text);
    _edit->setPalette(palette);
    _icon->setPixmap(iconPixmap(_iconName, _colors.hint, kIconSize));
}
