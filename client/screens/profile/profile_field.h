#pragma once

#include <QFrame>

class QLabel;
class QLineEdit;

// A filled single-line field with its label above the text and no outline. The line
// edit's accessible name is the label. The application sheet styles it by its look.
class ProfileField : public QFrame {
    Q_OBJECT
public:
    enum class Look {
        Plain,
        Emphasised, // large bold text: the nickname
        Quiet,      // small muted text on the raised fill: the sign-in name
    };

    explicit ProfileField(const QString& label, QWidget* parent = nullptr);

    QLineEdit* edit() const { return _edit; }
    Look look() const { return _look; }
    void setLook(Look look);

private:
    QLabel* _label;
    QLineEdit* _edit;
    Look _look = Look::Plain;
};
