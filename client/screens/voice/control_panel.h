#pragma once

#include <QColor>
#include <QWidget>

// The bar at the bottom of the voice page: its top corners are rounded.
class ControlPanel : public QWidget {
    Q_OBJECT
public:
    explicit ControlPanel(const QColor& fill, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _fill;
};
