#pragma once

// Engine-internal: the system's sound devices, and a GStreamer element for one of them.

#include "platform/audio_devices.h"

#include <gst/gst.h>

#include <QList>
#include <QString>

namespace gstrtc {

// Inputs first, then outputs; each in the order the system lists them.
QList<AudioDevice> listDevices();

// A new element for the device of `kind` ("audioinput"/"audiooutput") whose id is
// `deviceId`; null when no such device is present.
GstElement* createDeviceElement(const QString& kind, const QString& deviceId);

// The stable id of `device`, and its kind ("audioinput", "audiooutput" or empty).
QString deviceId(GstDevice* device);
QString deviceKind(GstDevice* device);

} // namespace gstrtc
