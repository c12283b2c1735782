#pragma once

#include "platform/rtc/rtc_engine_options.h"

// An engine whose microphone is a live sine at half scale and whose output goes nowhere
// audible, with ICE on loopback.
inline RtcEngineOptions toneEngineOptions(int freq) {
    RtcEngineOptions options;
    options.sourceDescription =
        QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.5 freq=%1").arg(freq);
    options.sinkDescription = QStringLiteral("fakesink sync=true");
    options.localAddresses = {QStringLiteral("127.0.0.1")};
    options.captureTimeoutMs = 3000;
    // Steady tones: the voice processing takes them for noise and fades them (what it does
    // is measured on its own, with voice-like sound).
    options.voiceProcessing = false;
    return options;
}
