#pragma once

#include "models/user_model.h"

#include <QFrame>
#include <optional>

class ElidedLabel;
class QLabel;

// One line of the account card: the label, then the value on the rest of the line.
class AccountRow : public QWidget {
    Q_OBJECT
public:
    AccountRow(const QString& label, QWidget* parent = nullptr);

    QString label() const;
    ElidedLabel* value() const { return _value; }
    void setValue(const QString& value);

private:
    QLabel* _label;
    ElidedLabel* _value;
};

// The signed-in user's details: nickname, sign-in name, id and, with a user, the email,
// separated by thin lines.
class AccountCard : public QFrame {
    Q_OBJECT
public:
    explicit AccountCard(QWidget* parent = nullptr);

    void setUser(const std::optional<UserModel>& user);

    // The rows in the order shown, hidden ones included.
    QList<AccountRow*> rows() const { return {_nickname, _name, _id, _email}; }

private:
    QFrame* _divider(QWidget* parent);

    AccountRow* _nickname;
    AccountRow* _name;
    AccountRow* _id;
    AccountRow* _email;
    QFrame* _emailDivider = nullptr;
};
