#pragma once

#include "platform/rtc/rtc_engine.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <limits>
#include <optional>

// In-memory stand-ins for the media engine: every operation completes at once (or when a
// test releases it), records what it was given, and can be told to fail.
class FakeTrack : public MediaTrack {
public:
    TrackKind kind() const override { return TrackKind::Audio; }
    bool enabled() const override { return isEnabled; }
    void setEnabled(bool enabled) override { isEnabled = enabled; }
    void stop() override {
        if (!stopped && stopCounter)
            ++*stopCounter;
        stopped = true;
    }

    bool isEnabled = true;
    bool stopped = false;
    int* stopCounter = nullptr; // counts stops past the stream's life
};

class FakeStream : public LocalStream {
public:
    QList<MediaTrack*> tracks() const override { return {const_cast<FakeTrack*>(&track)}; }
    FakeTrack track;
};

class FakePeerConnection : public PeerConnection {
    Q_OBJECT
public:
    explicit FakePeerConnection(RtcConfig config, int serial)
        : config(std::move(config)), serial(serial) {}

    void addTrack(MediaTrack& track, LocalStream&) override { tracks.append(&track); }
    QCoro::Task<SessionDescription> createOffer() override;
    QCoro::Task<SessionDescription> createAnswer() override;
    QCoro::Task<void> setLocalDescription(SessionDescription description) override;
    QCoro::Task<void> setRemoteDescription(SessionDescription description) override;
    QCoro::Task<void> addCandidate(IceCandidate candidate) override;
    bool hasRemoteDescription() const override { return remote.has_value(); }
    IceConnectionState iceConnectionState() const override { return iceState; }
    double receivedLevelDb() const override { return level; }
    void setReceivedVolume(double gain) override { volume = gain; }
    void close() override { closed = true; }

    // What the media stack would report.
    void emitCandidate(const IceCandidate& candidate) { Q_EMIT iceCandidate(candidate); }
    void setIceState(IceConnectionState state) {
        iceState = state;
        Q_EMIT iceConnectionStateChanged(state);
    }

    RtcConfig config;
    int serial;
    QList<MediaTrack*> tracks;
    std::optional<SessionDescription> local;
    std::optional<SessionDescription> remote;
    QList<IceCandidate> candidates;
    IceConnectionState iceState = IceConnectionState::New;
    bool closed = false;
    // What the peer's sound measures here, and the volume it was last given.
    double level = -std::numeric_limits<double>::infinity();
    double volume = 1.0;
    // Set to make that operation fail with this text.
    QString failOffer, failAnswer, failRemote;
};

class FakeRtcEngine : public RtcEngine {
    Q_OBJECT
public:
    QCoro::Task<std::unique_ptr<LocalStream>> getUserMedia() override;
    QCoro::Task<std::unique_ptr<PeerConnection>> createPeerConnection(RtcConfig config) override;
    void applySound(const SoundSettings& settings) override {
        sound = settings;
        ++soundCalls;
    }
    double sentLevelDb() const override { return sentLevel; }
    // What a microphone would report.
    void emitCapture(bool delivering) { Q_EMIT captureChanged(delivering); }
    DeviceFallback deviceFallback() const override { return fallback; }
    // What the devices would report: chosen ones gone, or back.
    void emitFallback(DeviceFallback now) {
        fallback = now;
        Q_EMIT deviceFallbackChanged();
    }

    // While true, new connections wait until releaseCreations().
    void holdCreations() { _holding = true; }
    void releaseCreations() {
        _holding = false;
        Q_EMIT creationsReleased();
    }

    QString captureError; // non-empty: capture fails with this text
    int captures = 0;
    int stoppedTracks = 0;
    FakeStream* stream = nullptr; // the last capture, while the service holds it
    QList<QPointer<FakePeerConnection>> created;
    SoundSettings sound;
    int soundCalls = 0;
    double sentLevel = -std::numeric_limits<double>::infinity();
    DeviceFallback fallback;

Q_SIGNALS:
    void creationsReleased();

private:
    bool _holding = false;
};
