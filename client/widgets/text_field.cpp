#include "widgets/text_field.h"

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
    : QFrame(parent), _hint(hint), _iconName(iconName) {
    // Named before the line edit exists: it reads its password character from the
    // style sheet once, when it is made.
    setObjectName(QStringLiteral("textField"));
    _icon = new QLabel(this);
    _edit = new QLineEdit(this);
    _row = new QHBoxLayout(this);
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
    setStyleState(this, "focused", false);
    _restyle();
}

QString TextField::text() const {
    return _edit->text();
}

void TextField::setHintColor(const QColor& color) {
    _hintColor = color;
    _restyle();
}

void TextField::addTrailing(QWidget* widget) {
    _row->addWidget(widget);
}

bool TextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _edit &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // A 1 px border is always there (transparent unless focused), so nothing shifts.
        setStyleState(this, "focused", event->type() == QEvent::FocusIn);
    }
    return QFrame::eventFilter(watched, event);
}

void TextField::_restyle() {
    QPalette palette = _edit->palette();
    palette.setColor(QPalette::PlaceholderText, _hintColor);
    _edit->setPalette(palette);
    _icon->setPixmap(iconPixmap(_iconName, _hintColor, kIconSize));
}
