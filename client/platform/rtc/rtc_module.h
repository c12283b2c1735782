#pragma once

#include "platform/audio_devices.h"
#include "platform/rtc/rtc_engine.h"
#include "platform/rtc/rtc_engine_options.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

// The voice engine is a module loaded on the first voice visit or device listing, from
// beside the program (the portable folder) or from the private library folder of an
// installed program: GStreamer and its twenty-odd libraries then load with it instead of
// at every start. Thread-safe.
namespace rtc_module {

// The folders the module is taken from, in order, for a program in `programDirectory`:
// that folder, then the private folder at its installed place relative to it.
QStringList moduleDirectories(const QString& programDirectory);

// A new engine from the module. When the module cannot be loaded, an engine whose
// capture fails with the reason, so the visit fails as it does without a microphone.
std::unique_ptr<RtcEngine> createEngine(const RtcEngineOptions& options = {});

// The system's sound devices as the engine sees them; empty without the module.
QList<AudioDevice> listDevices();

// Why the last attempt to load the module failed; empty once it is loaded.
QString loadError();

} // namespace rtc_module
