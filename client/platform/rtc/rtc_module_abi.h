#pragma once

// What the program and the voice engine module (built from the same tree, shipped and
// updated together) agree on. The module's classes derive from RtcEngine and
// PeerConnection, whose metaobjects live in the program.

#include "platform/audio_devices.h"
#include "platform/rtc/rtc_engine.h"
#include "platform/rtc/rtc_engine_options.h"

#include <QList>
#include <QObject>

namespace rtc_module {

// Raise with every change to this table, to RtcEngine, PeerConnection, MediaTrack,
// LocalStream or the types they pass.
inline constexpr int kAbiVersion = 4;

// The module's one entry point answers this table. `abiVersion` and `build` stay first
// whatever else changes, so that a module of another build is refused before anything
// else in it is used.
struct Api {
    int abiVersion;
    const char* build; // the client version the module was built with
    RtcEngine* (*createEngine)(const RtcEngineOptions& options, QObject* parent);
    QList<AudioDevice> (*listDevices)();
};

} // namespace rtc_module

#define VESK_RTC_ENTRY_POINT "vesk_rtc_module"
extern "C" const rtc_module::Api* vesk_rtc_module();
