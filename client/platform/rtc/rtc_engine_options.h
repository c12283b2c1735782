#pragma once

#include <QString>
#include <QStringList>

// How the voice engine is set up; the defaults are the program's own.
struct RtcEngineOptions {
    // gst-launch descriptions replacing the microphone or the output (tests and
    // benchmarks); empty uses the chosen or default device.
    QString sourceDescription;
    QString sinkDescription;
    // When set, ICE gathers only these addresses (tests keep to loopback).
    QStringList localAddresses;
    // How long the microphone may deliver nothing before the engine reports it stalled
    // (captureChanged); silence alone never fails a capture.
    int captureTimeoutMs = 5000;
    // How long the receiver waits for a late or lost packet before concealing it, at
    // first; packets that come later still make it grow, up to the ceiling. Everything
    // played waits this long, so it starts short.
    int jitterLatencyMs = 10;
    int maxJitterLatencyMs = 200;
    // Echo cancellation, noise suppression and gain control on the microphone (off only
    // to measure what they do).
    bool voiceProcessing = true;
    // Level meters for capturedLevelDb and outputLevelDb (tests and benchmarks); without
    // them those read -inf. The received and sent levels are always measured (who is
    // speaking); with this set they are read twice as often.
    bool measureLevels = false;
    // Drops this share of the RTP packets that arrive, in percent (tests and benchmarks:
    // a lossy network on loopback).
    int receiveLossPercent = 0;
};
