#pragma once

#include "platform/audio_devices.h"
#include "theme/app_theme.h"

#include <QFrame>
#include <QPointer>

class DeviceCombo;
class KeyChooser;
class ToggleSwitch;
class QLabel;
class SoundChoices;
class VolumeSlider;

// The microphone and speaker choices with their volumes, and push to talk with its key. Every
// change goes to the shared SoundChoices at once (a call under way follows the volumes); without
// one, the card only shows them.
class SoundCard : public QFrame {
    Q_OBJECT
public:
    explicit SoundCard(SoundChoices* sound, QWidget* parent = nullptr);

    // The system's devices; inputs and outputs are picked out by kind, in order.
    void setDevices(const QList<AudioDevice>& devices);
    const QList<AudioDevice>& mics() const { return _mics; }
    const QList<AudioDevice>& speakers() const { return _speakers; }
    void restyle(const Palette& p);

private:
    QLabel* _caption(const QString& text);

    QPointer<SoundChoices> _sound;
    QList<AudioDevice> _mics;
    QList<AudioDevice> _speakers;
    DeviceCombo* _mic;
    VolumeSlider* _micVolume;
    QLabel* _speakerCaption;
    DeviceCombo* _speaker;
    VolumeSlider* _speakerVolume;
    ToggleSwitch* _talk;
    KeyChooser* _talkKey;
};
