#pragma once

#include "theme/app_theme.h"

#include <QFrame>

class QLabel;
class QToolButton;

// The strip above the input while answering: the answered sender and text, and a
// close icon that cancels the answer.
class ReplyBar : public QFrame {
    Q_OBJECT
public:
    explicit ReplyBar(QWidget* parent = nullptr);

    void setMessage(const QString& senderName, const QString& text);
    void restyle(const Palette& palette);
    QString senderName() const;
    QString text() const { return _fullText; }

Q_SIGNALS:
    void closed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _elide();

    QLabel* _name;
    QLabel* _text;
    QToolButton* _close;
    QString _fullText;
};
