/*
 * Builds the sound settings form and ties its controls to the shared store. The constructor first
 * copies the stored values into the controls, then lays them out, and connects the signals last,
 * so that filling the form writes nothing back. Later, user actions flow from a control to the
 * store, while device lists arrive from outside through setDevices, which can be called again when
 * the list changes. The store is held by a weak pointer and tested before use, so the card also
 * works with none.
 */
#include "screens/settings/sound_card.h"

#include "screens/settings/device_combo.h"
#include "screens/settings/key_chooser.h"
#include "screens/settings/toggle_switch.h"
#include "services/sound_choices.h"
#include "theme/colour_tokens.h"
#include "theme/stylesheet.h"
#include "widgets/volume_slider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Keeps the order of the input and matches the kind exactly: a device of some other kind lands in
// neither of the card's lists.
QList<AudioDevice> ofKind(const QList<AudioDevice>& devices, const QString& kind) {
    QList<AudioDevice> picked;
    for (const AudioDevice& d : devices) {
        if (d.kind == kind)
            picked.append(d);
    }
    return picked;
}

} // namespace

SoundCard::SoundCard(SoundChoices* sound, QWidget* parent)
    : QFrame(parent), _sound(sound), _mic(new DeviceCombo(QStringLiteral("Микрофон "))),
      _micVolume(new VolumeSlider), _speakerCaption(nullptr),
      _speaker(new DeviceCombo(QStringLiteral("Динамик "))), _speakerVolume(new VolumeSlider),
      _talk(new ToggleSwitch), _talkKey(new KeyChooser) {
    setProperty("card", true);
    _mic->setAccessibleName(QStringLiteral("Микрофон"));
    _micVolume->setAccessibleName(QStringLiteral("Громкость микрофона"));
    _speaker->setAccessibleName(QStringLiteral("Динамик"));
    _speakerVolume->setAccessibleName(QStringLiteral("Громкость динамика"));
    const QString talkText = QStringLiteral("Рация: удерживайте клавишу");
    _talk->setAccessibleName(talkText);
    _talkKey->setAccessibleName(QStringLiteral("Клавиша рации"));
    if (_sound) {
        _micVolume->setVolume(_sound->micVolume());
        _speakerVolume->setVolume(_sound->speakerVolume());
        _talk->setChecked(_sound->pushToTalk());
        _talkKey->setKey(_sound->pushToTalkKey());
    }
    // The key can be changed only while push to talk is on. setChecked above ran before the
    // toggled handler was connected, so the first state has to be set by hand.
    _talkKey->setEnabled(_talk->isChecked());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(8);
    column->addWidget(_caption(QStringLiteral("Микрофон")));
    column->addWidget(_mic);
    column->addSpacing(8);
    column->addWidget(_caption(QStringLiteral("Громкость микрофона")));
    column->addWidget(_micVolume);
    column->addSpacing(8);
    _speakerCaption = _caption(QStringLiteral("Динамик"));
    column->addWidget(_speakerCaption);
    column->addWidget(_speaker);
    column->addSpacing(8);
    column->addWidget(_caption(QStringLiteral("Громкость динамика")));
    column->addWidget(_speakerVolume);
    column->addSpacing(8);
    auto* talkTitle = new QLabel(talkText);
    talkTitle->setObjectName(QStringLiteral("talkTitle"));
    talkTitle->setWordWrap(true);
    auto* talkRow = new QHBoxLayout;
    talkRow->setSpacing(12);
    talkRow->addWidget(talkTitle, 1);
    talkRow->addWidget(_talkKey, 0, Qt::AlignVCenter);
    talkRow->addWidget(_talk, 0, Qt::AlignVCenter);
    column->addLayout(talkRow);
    // Starts with no devices, so the speaker caption and drop-down are hidden until a real list
    // comes. This has to follow the layout code: setDevices uses _speakerCaption, which is null
    // until then.
    setDevices({});

    // activated fires only when the user picks an item, not when setDevices refills the list, so a
    // refill doesn't overwrite the stored id.
    connect(_mic, &QComboBox::activated, this, [this] {
        if (_sound)
            _sound->setInputDeviceId(_mic->chosenId());
    });
    connect(_speaker, &QComboBox::activated, this, [this] {
        if (_sound)
            _sound->setOutputDeviceId(_speaker->chosenId());
    });
    connect(_talk, &QAbstractButton::toggled, this, [this](bool on) {
        _talkKey->setEnabled(on);
        if (_sound)
            _sound->setPushToTalk(on);
    });
    connect(_talkKey, &KeyChooser::keyChosen, this, [this](int key) {
        if (_sound)
            _sound->setPushToTalkKey(key);
    });
    connect(_micVolume, &VolumeSlider::volumeChanged, this, [this](double v) {
        if (_sound)
            _sound->setMicVolume(v);
    });
    connect(_speakerVolume, &VolumeSlider::volumeChanged, this, [this](double v) {
        if (_sound)
            _sound->setSpeakerVolume(v);
    });
}

QLabel* SoundCard::_caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("soundCaption"));
    return label;
}

void SoundCard::setDevices(const QList<AudioDevice>& devices) {
    _mics = ofKind(devices, QStringLiteral("audioinput"));
    _speakers = ofKind(devices, QStringLiteral("audiooutput"));
    // A stored device that is not listed (unplugged, or listing failed) shows the hint;
    // the call then takes the default, and the choice returns with the device.
    _mic->setDevices(_mics, _sound ? _sound->inputDeviceId() : _mic->chosenId());
    // Without a store there is no saved id, so the drop-down's current choice is asked for again
    // in the new list.
    _speaker->setDevices(_speakers, _sound ? _sound->outputDeviceId() : _speaker->chosenId());
    // With two inputs and no outputs, for example, the speaker caption and drop-down go away, but
    // the speaker volume stays.
    _speakerCaption->setVisible(!_speakers.isEmpty());
    _speaker->setVisible(!_speakers.isEmpty());
}

void SoundCard::restyle(const Palette& p) {
    _mic->restyle(p);
    _speaker->restyle(p);
    // Drawn like the theme switch: a light thumb while off in the light theme.
    const bool dark = p.pageBackground == Palette::dark().pageBackground;
    // The values go in the order of Look's fields: on, track while off, thumb while off.
    _talk->setLook({p.accent, withOpacity(p.mutedText, 0.45),
                    dark ? p.textColor : tokens::colour(tokens::white)});
}
