#pragma once

#include <QLabel>

// A one-line label that cuts its text with an ellipsis when it does not fit. Its text (and
// so what a screen reader reads) stays whole; only the drawing is cut.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // The text as drawn at the current width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
