#include "services/sound_choices.h"

#include <QSettings>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace {

// ~/.config/vesk/vesk-chat.conf, whatever the application's own name.
const QString kOrganization = QStringLiteral("vesk");
const QString kApplication = QStringLiteral("vesk-chat");
const QString kInput = QStringLiteral("sound/inputDevice");
const QString kOutput = QStringLiteral("sound/outputDevice");
const QString kMic = QStringLiteral("sound/micVolume");
const QString kSpeaker = QStringLiteral("sound/speakerVolume");
const QString kPeerVolumes = QStringLiteral("peerVolume");
const QString kPushToTalk = QStringLiteral("talk/pushToTalk");
const QString kPushToTalkKey = QStringLiteral("talk/key");

// A key one can hold to talk: not a modifier alone, nothing unknown.
bool holdable(int key) {
    return key > 0 && key != Qt::Key_unknown && key != Qt::Key_Shift && key != Qt::Key_Control &&
           key != Qt::Key_Meta && key != Qt::Key_Alt && key != Qt::Key_AltGr &&
           key != Qt::Key_Escape && key < Qt::Key_unknown;
}
constexpr double kLoudestPeer = 2.0;

// A user id as one key: "/" would open a group, and the INI format folds other marks.
QString keyOf(const QString& userId) {
    return QString::fromLatin1(QUrl::toPercentEncoding(userId));
}

// A stored volume that is missing or not a number reads as full volume.
double volumeOf(const QVariant& value, double loudest = 1.0) {
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return 1.0;
    return std::clamp(v, 0.0, loudest);
}

double clampVolume(double v, double loudest = 1.0) {
    return std::isfinite(v) ? std::clamp(v, 0.0, loudest) : 1.0;
}

} // namespace

SoundChoices::SoundChoices(const QString& settingsFile, QObject* parent)
    : QObject(parent),
      _settings(settingsFile.isEmpty()
                    ? std::make_unique<QSettings>(kOrganization, kApplication)
                    : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat)) {
    _value.inputDeviceId = _settings->value(kInput).toString();
    _value.outputDeviceId = _settings->value(kOutput).toString();
    _value.micVolume = volumeOf(_settings->value(kMic, 1.0));
    _value.speakerVolume = volumeOf(_settings->value(kSpeaker, 1.0));
    _settings->beginGroup(kPeerVolumes);
    for (const QString& key : _settings->childKeys()) {
        const QString id = QUrl::fromPercentEncoding(key.toLatin1());
        _peerVolumes.insert(id, volumeOf(_settings->value(key), kLoudestPeer));
    }
    _settings->endGroup();
    _pushToTalk = _settings->value(kPushToTalk, false).toBool();
    const int key = _settings->value(kPushToTalkKey, int(Qt::Key_F8)).toInt();
    _pushToTalkKey = holdable(key) ? key : int(Qt::Key_F8);
}

SoundChoices::~SoundChoices() = default;

void SoundChoices::_store(const QString& key, const QVariant& value) {
    _settings->setValue(key, value);
    _settings->sync();
    Q_EMIT changed();
}

void SoundChoices::setInputDeviceId(const QString& id) {
    if (id == _value.inputDeviceId)
        return;
    _value.inputDeviceId = id;
    _store(kInput, id);
}

void SoundChoices::setOutputDeviceId(const QString& id) {
    if (id == _value.outputDeviceId)
        return;
    _value.outputDeviceId = id;
    _store(kOutput, id);
}

void SoundChoices::setMicVolume(double volume) {
    volume = clampVolume(volume);
    if (volume == _value.micVolume)
        return;
    _value.micVolume = volume;
    _store(kMic, volume);
}

void SoundChoices::setSpeakerVolume(double volume) {
    volume = clampVolume(volume);
    if (volume == _value.speakerVolume)
        return;
    _value.speakerVolume = volume;
    _store(kSpeaker, volume);
}

void SoundChoices::setPeerVolume(const QString& userId, double volume) {
    volume = clampVolume(volume, kLoudestPeer);
    if (userId.isEmpty() || volume == peerVolume(userId))
        return;
    _peerVolumes.insert(userId, volume);
    _settings->setValue(kPeerVolumes + u'/' + keyOf(userId), volume);
    _settings->sync();
    Q_EMIT peerVolumeChanged(userId);
}

void SoundChoices::setPushToTalk(bool on) {
    if (on == _pushToTalk)
        return;
    _pushToTalk = on;
    _settings->setValue(kPushToTalk, on);
    _settings->sync();
    Q_EMIT pushToTalkChanged();
}

void SoundChoices::setPushToTalkKey(int key) {
    if (!holdable(key) || key == _pushToTalkKey)
        return;
    _pushToTalkKey = key;
    _settings->setValue(kPushToTalkKey, key);
    _settings->sync();
    Q_EMIT pushToTalkChanged();
}
