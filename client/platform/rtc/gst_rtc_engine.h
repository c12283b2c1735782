#pragma once

#include "platform/rtc/rtc_engine.h"
#include "platform/rtc/rtc_engine_options.h"

#include <memory>

namespace gstrtc {
class Visit;
}

// The media engine on GStreamer: one pipeline per visit, the microphone encoded once to
// Opus and sent to one webrtcbin per peer, every received track mixed into one output.
class GstRtcEngine : public RtcEngine {
    Q_OBJECT
public:
    using Options = RtcEngineOptions;

    explicit GstRtcEngine(QObject* parent = nullptr) : GstRtcEngine(Options{}, parent) {}
    explicit GstRtcEngine(Options options, QObject* parent = nullptr);
    ~GstRtcEngine() override;

    QCoro::Task<std::unique_ptr<LocalStream>> getUserMedia() override;
    QCoro::Task<std::unique_ptr<PeerConnection>> createPeerConnection(RtcConfig config) override;
    void applySound(const SoundSettings& sound) override;
    DeviceFallback deviceFallback() const override;
    double sentLevelDb() const override;

    // Loudness in dBFS of what the microphone captures (before its volume) and of what
    // the output plays; -inf when nothing was measured yet or levels are not measured.
    double capturedLevelDb() const;
    double outputLevelDb() const;

private:
    Options _options;
    SoundSettings _sound;
    std::shared_ptr<gstrtc::Visit> _visit;
};
