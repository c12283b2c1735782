/*
 * Lays out account details as a column of fixed-height rows, each with a fixed-width label and an
 * elided value, with thin lines between them. The rows are built once and kept. setUser() replaces
 * their texts and shows or hides the email row together with the line above it, so it can be
 * called again whenever the user changes.
 */
#include "screens/settings/account_card.h"

#include "screens/settings/elided_label.h"
#include "theme/stylesheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kRowHeight = 48;
constexpr int kInset = 16;
// The labels share one column, so the values start on one line.
constexpr int kLabelWidth = 110;
} // namespace

AccountRow::AccountRow(const QString& label, QWidget* parent)
    : QWidget(parent), _label(new QLabel(label, this)), _value(new ElidedLabel(this)) {
    setFixedHeight(kRowHeight);
    _label->setObjectName(QStringLiteral("accountLabel"));
    _value->setObjectName(QStringLiteral("accountValue"));
    // Keeps the label text literal; Qt would otherwise guess whether it is rich text.
    _label->setTextFormat(Qt::PlainText);
    _label->setFixedWidth(kLabelWidth);
    _value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Ids and addresses are worth copying.
    _value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(_label);
    // The value takes what the label and the gap leave: in a row 400 wide, 400 - 110 - 8 = 282.
    line->addWidget(_value, 1);
}

QString AccountRow::label() const {
    return _label->text();
}

void AccountRow::setValue(const QString& value) {
    _value->setText(value);
    // The whole value on hover when the line cuts it.
    _value->setToolTip(value);
}

// The rows start without a parent and become the card's children when the layout takes them. Until
// setUser() runs, the values are empty and the email row is not hidden.
AccountCard::AccountCard(QWidget* parent)
    : QFrame(parent), _nickname(new AccountRow(QStringLiteral("Никнейм"))),
      _name(new AccountRow(QStringLiteral("Имя (логин)"))),
      _id(new AccountRow(QStringLiteral("ID"))), _email(new AccountRow(QStringLiteral("Email"))) {
    setProperty("card", true);
    auto* column = new QVBoxLayout(this);
    // The rows and the lines between them keep clear of the card's edges.
    column->setContentsMargins(kInset, 4, kInset, 4);
    column->setSpacing(0);
    column->addWidget(_nickname);
    column->addWidget(_divider(this));
    column->addWidget(_name);
    column->addWidget(_divider(this));
    column->addWidget(_id);
    // This divider is kept in a member because it must vanish with the email row; left visible, it
    // would end the card with a stray line.
    _emailDivider = _divider(this);
    column->addWidget(_emailDivider);
    column->addWidget(_email);
}

QFrame* AccountCard::_divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("accountDivider"));
    setDivider(line);
    return line;
}

// Without a user the first three rows keep their place with empty values, so the card loses one
// row and one line rather than collapsing.
void AccountCard::setUser(const std::optional<UserModel>& user) {
    _nickname->setValue(user ? user->displayName() : QString());
    _name->setValue(user ? user->name : QString());
    _id->setValue(user ? user->id : QString());
    _email->setValue(user ? user->email : QString());
    _email->setVisible(user.has_value());
    _emailDivider->setVisible(user.has_value());
}
