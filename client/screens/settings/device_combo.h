#pragma once

#include "platform/audio_devices.h"
#include "theme/app_theme.h"

#include <QComboBox>

// A drop-down of sound devices: an outlined field that shows the chosen device, or the
// hint "По умолчанию" while none is chosen. Unlabelled devices read `fallbackName`
// followed by their position from 1. With no devices it cannot be opened.
class DeviceCombo : public QComboBox {
    Q_OBJECT
public:
    DeviceCombo(const QString& fallbackName, QWidget* parent = nullptr);

    // Lists `devices` in order and shows `chosenId` when it is among them, else the hint.
    // Programmatic: `activated` (the user's choice) does not fire.
    void setDevices(const QList<AudioDevice>& devices, const QString& chosenId);
    // The device id of the shown item; empty while the hint shows.
    QString chosenId() const;
    void restyle(const Palette& p);

    void showPopup() override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QString _fallbackName;
    Palette _colors;
};
