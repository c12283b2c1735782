#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QSettings;

// The user's sound choices: input and output device (empty: the system default) and the
// microphone and speaker volumes (0..1). Kept in the preferences store under "sound/";
// read once at construction. `changed` fires after every change of a value.
class SoundChoices : public QObject {
    Q_OBJECT
public:
    // `settingsFile` empty: the application's own preferences store.
    explicit SoundChoices(const QString& settingsFile = {}, QObject* parent = nullptr);
    ~SoundChoices() override;

    const QString& inputDeviceId() const { return _inputDeviceId; }
    const QString& outputDeviceId() const { return _outputDeviceId; }
    double micVolume() const { return _micVolume; }
    double speakerVolume() const { return _speakerVolume; }

    void setInputDeviceId(const QString& id);
    void setOutputDeviceId(const QString& id);
    // Clamped to 0..1.
    void setMicVolume(double volume);
    void setSpeakerVolume(double volume);

Q_SIGNALS:
    void changed();

private:
    void _store(const QString& key, const QVariant& value);

    std::unique_ptr<QSettings> _settings;
    QString _inputDeviceId;
    QString _outputDeviceId;
    double _micVolume = 1.0;
    double _speakerVolume = 1.0;
};
