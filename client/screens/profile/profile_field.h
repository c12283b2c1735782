#pragma once

#include <QColor>
#include <QFrame>

class QLabel;
class QLineEdit;

// A filled single-line field with its label above the text and no outline. The line
// edit's accessible name is the label.
class ProfileField : public QFrame {
    Q_OBJECT
public:
    struct Look {
        QColor fill;
        QColor label;
        QColor text;
        QColor focus;
        int textSize = 15;
        bool emphasised = false;
    };

    explicit ProfileField(const QString& label, QWidget* parent = nullptr);

    QLineEdit* edit() const { return _edit; }
    const Look& look() const { return _look; }
    void setLook(const Look& look);

private:
    QLabel* _label;
    QLineEdit* _edit;
    Look _look;
};
