#pragma once

#include "platform/rtc/rtc_types.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <memory>

class QSettings;

// The user's sound choices: input and output device (empty: the system default) and the
// microphone and speaker volumes (0..1), and how loud each other person plays (0..2, by
// user id). Kept in the preferences store under "sound/" and "peerVolume/"; read once at
// construction, with the push-to-talk choice under "talk/". `changed` fires after every
// change of a device or of the two volumes, `peerVolumeChanged` after a person's,
// `pushToTalkChanged` after the push-to-talk switch or key.
class SoundChoices : public QObject {
    Q_OBJECT
public:
    // `settingsFile` empty: the application's own preferences store.
    explicit SoundChoices(const QString& settingsFile = {}, QObject* parent = nullptr);
    ~SoundChoices() override;

    // The choices as one value; its speaker switch is always on (the switch belongs to
    // a visit, not to the preferences).
    const SoundSettings& value() const { return _value; }
    const QString& inputDeviceId() const { return _value.inputDeviceId; }
    const QString& outputDeviceId() const { return _value.outputDeviceId; }
    double micVolume() const { return _value.micVolume; }
    double speakerVolume() const { return _value.speakerVolume; }

    void setInputDeviceId(const QString& id);
    void setOutputDeviceId(const QString& id);
    // Clamped to 0..1.
    void setMicVolume(double volume);
    void setSpeakerVolume(double volume);

    // Push to talk: off unless chosen; the key held to talk, a Qt::Key (F8 unless chosen).
    bool pushToTalk() const { return _pushToTalk; }
    int pushToTalkKey() const { return _pushToTalkKey; }
    void setPushToTalk(bool on);
    void setPushToTalkKey(int key);

    // 1 for anyone not set; clamped to 0..2.
    double peerVolume(const QString& userId) const { return _peerVolumes.value(userId, 1.0); }
    void setPeerVolume(const QString& userId, double volume);

Q_SIGNALS:
    void changed();
    void peerVolumeChanged(const QString& userId);
    void pushToTalkChanged();

private:
    void _store(const QString& key, const QVariant& value);

    std::unique_ptr<QSettings> _settings;
    SoundSettings _value;
    QHash<QString, double> _peerVolumes;
    bool _pushToTalk = false;
    int _pushToTalkKey = Qt::Key_F8;
};
