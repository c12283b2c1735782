#pragma once

#include <QAbstractButton>
#include <QColor>

// An on/off switch: a rounded track with a round thumb, the thumb at the right and the
// track in the accent colour while on. Space and a click flip it.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QColor on;       // track and thumb while on
        QColor offTrack; // track while off
        QColor offThumb; // thumb while off
    };

    explicit ToggleSwitch(QWidget* parent = nullptr);

    void setLook(const Look& look);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    Look _look;
};
