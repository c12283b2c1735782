#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

class QHBoxLayout;
class QLabel;
class QLineEdit;

// A single-line filled input field with a leading icon: fill colour, no outline, an
// accent outline while focused (the application sheet draws these, keyed on focused="true"),
// hint and icon in the hint colour. The line edit's accessible name is the hint.
class TextField : public QFrame {
    Q_OBJECT
public:
    TextField(const QString& hint, const QString& iconName, QWidget* parent = nullptr);

    QLineEdit* edit() const { return _edit; }
    QString text() const;
    QString hint() const { return _hint; }
    QString iconName() const { return _iconName; }
    // The hint text and the icons: the style sheet cannot colour a hint.
    void setHintColor(const QColor& color);
    // Adds a widget (an icon button) after the text.
    void addTrailing(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _restyle();

    QString _hint;
    QString _iconName;
    QLabel* _icon;
    QLineEdit* _edit;
    QHBoxLayout* _row;
    QColor _hintColor = Qt::gray;
};
