#include "screens/profile/profile_field.h"

#include "theme/stylesheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

ProfileField::ProfileField(const QString& label, QWidget* parent)
    : QFrame(parent), _label(new QLabel(label, this)), _edit(new QLineEdit(this)) {
    setObjectName(QStringLiteral("profileField"));
    setStyleState(this, "look", QLatin1String("plain"));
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

void ProfileField::setLook(Look look) {
    static const char* const names[] = {"plain", "emphasised", "quiet"};
    _look = look;
    setStyleState(this, "look", QLatin1String(names[int(look)]));
}
