#pragma once

#include "platform/audio_devices.h"
#include "platform/rtc/rtc_engine.h"
#include "platform/rtc/rtc_engine_options.h"

#include <QList>
#include <QString>
#include <memory>

// The voice engine is a module beside the program, loaded from the program's own
// directory on the first voice visit or device listing: GStreamer and its twenty-odd
// libraries then load with it instead of at every start. Thread-safe.
namespace rtc_module {

// A new engine from the module. When the module cannot be loaded, an engine whose
// capture fails with the reason, so the visit fails as it does without a microphone.
std::unique_ptr<RtcEngine> createEngine(const RtcEngineOptions& options = {});

// The system's sound devices as the engine sees them; empty without the module.
QList<AudioDevice> listDevices();

// Why the last attempt to load the module failed; empty once it is loaded.
QString loadError();

} // namespace rtc_module
