#pragma once

#include "platform/rtc/rtc_types.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

// One captured track. A disabled track sends silence; a stopped one has released its device.
class MediaTrack {
public:
    virtual ~MediaTrack() = default;
    virtual TrackKind kind() const = 0;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void stop() = 0;
};

// The captured microphone: its tracks, audio first.
class LocalStream {
public:
    virtual ~LocalStream() = default;
    virtual QList<MediaTrack*> tracks() const = 0;
    QList<MediaTrack*> audioTracks() const {
        QList<MediaTrack*> audio;
        for (MediaTrack* t : tracks()) {
            if (t->kind() == TrackKind::Audio)
                audio.append(t);
        }
        return audio;
    }
};

// One WebRTC connection to one remote peer. Signals arrive on the thread of this object.
// Operations fail with RtcError; every operation still waiting fails when close() runs.
class PeerConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void addTrack(MediaTrack& track, LocalStream& stream) = 0;
    virtual QCoro::Task<SessionDescription> createOffer() = 0;
    virtual QCoro::Task<SessionDescription> createAnswer() = 0;
    virtual QCoro::Task<void> setLocalDescription(SessionDescription description) = 0;
    virtual QCoro::Task<void> setRemoteDescription(SessionDescription description) = 0;
    virtual QCoro::Task<void> addCandidate(IceCandidate candidate) = 0;
    virtual bool hasRemoteDescription() const = 0;
    virtual IceConnectionState iceConnectionState() const = 0;
    // The loudness of what this peer sends us, in dBFS (RMS over the last interval);
    // -inf before anything arrived. Measured before this peer's own volume.
    virtual double receivedLevelDb() const = 0;
    // This peer's loudness in our mix, 0 (silent) to 2 (twice as loud); applies at once,
    // before the mix, and to tracks that arrive later.
    virtual void setReceivedVolume(double gain) = 0;
    virtual void close() = 0;

Q_SIGNALS:
    void iceCandidate(const IceCandidate& candidate);
    void iceConnectionStateChanged(IceConnectionState state);
};

// The media side of one voice visit: the microphone, the peer connections and the one
// output. Sound settings may change at any time.
class RtcEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Captures the microphone ({"audio": true, "video": false}); fails with RtcError.
    virtual QCoro::Task<std::unique_ptr<LocalStream>> getUserMedia() = 0;
    virtual QCoro::Task<std::unique_ptr<PeerConnection>> createPeerConnection(RtcConfig config) = 0;

    // Volumes, the speaker switch and device changes apply at once, to a running call too,
    // without renegotiating.
    virtual void applySound(const SoundSettings& sound) = 0;
    // Which chosen devices are missing in the running call (gone, or never there), the
    // system's default ones standing in; nothing without a call.
    virtual DeviceFallback deviceFallback() const { return {}; }
    // The loudness of what the microphone sends now (after its volume, mute and
    // processing), in dBFS; -inf while nothing is captured.
    virtual double sentLevelDb() const = 0;

Q_SIGNALS:
    // The captured microphone stopped delivering sound for a while (false), or delivers
    // again (true). Playback and the connections keep running meanwhile.
    void captureChanged(bool delivering);
    void deviceFallbackChanged();
};
