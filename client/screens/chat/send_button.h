#pragma once

#include <QAbstractButton>

// The round send button: a 42-unit circle with the brand gradient and a white send icon.
class SendButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kDiameter = 42;

    explicit SendButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {kDiameter, kDiameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
