#include "screens/profile/profile_field.h"

#include "theme/colour_tokens.h"
#include "theme/stylesheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

ProfileField::ProfileField(const QString& label, QWidget* parent)
    : QFrame(parent), _label(new QLabel(label, this)), _edit(new QLineEdit(this)) {
    setObjectName(QStringLiteral("profileField"));
    _edit->setAccessibleName(label);
    _edit->setFrame(false);
    // A click on the label or the padding puts the cursor in the text.
    setFocusProxy(_edit);
    _label->setBuddy(_edit);
    // The line edit keeps a small margin before its text; the label lines up with it.
    _label->setContentsMargins(2, 0, 0, 0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 8, 14, 8);
    column->setSpacing(2);
    column->addWidget(_label);
    column->addWidget(_edit);
}

void ProfileField::setLook(const Look& look) {
    _look = look;
    setStyleSheet(
        QStringLiteral("QFrame#profileField { background: %1; border: none; border-radius: 12px; }"
                       "QFrame#profileField QLabel { color: %2; font-size: 12px; }"
                       "QFrame#profileField QLineEdit { background: transparent; border: none; "
                       "padding: 0; color: %3; font-size: %4px; font-weight: %5; "
                       "selection-background-color: %6; selection-color: %7; }")
            .arg(cssColor(look.fill), cssColor(look.label), cssColor(look.text))
            .arg(look.textSize)
            .arg(look.emphasised ? 600 : 400)
            .arg(cssColor(look.focus), cssColor(tokens::colour(tokens::onAccent))));
}
