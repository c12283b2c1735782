#pragma once

// Engine-internal: a GStreamer element for a device listed by AudioDevices.

#include <gst/gst.h>

#include <QString>

namespace gstrtc {

// A new element for the device of `kind` ("audioinput"/"audiooutput") whose id is
// `deviceId`; null when no such device is present.
GstElement* createDeviceElement(const QString& kind, const QString& deviceId);

} // namespace gstrtc
