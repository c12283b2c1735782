#pragma once

#include <QSlider>

// A volume from 0 to `loudest` (1 unless given) in steps of 0.05. A press anywhere on the
// track jumps there (to the nearest step) and drags on from there; arrow keys move one
// step.
class VolumeSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr int kSteps = 20; // per unit of volume

    explicit VolumeSlider(QWidget* parent = nullptr) : VolumeSlider(1.0, parent) {}
    explicit VolumeSlider(double loudest, QWidget* parent = nullptr);

    double volume() const { return value() / double(kSteps); }
    // Shows `volume` at its nearest step; `volumeChanged` does not fire.
    void setVolume(double volume);

Q_SIGNALS:
    // The user moved it.
    void volumeChanged(double volume);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    int _valueAt(int x) const;
};
