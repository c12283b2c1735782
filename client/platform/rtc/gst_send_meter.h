#pragma once

// Engine-internal: how loud the microphone is as it is sent.

#include "platform/rtc/gst_support.h"

#include <QString>

namespace gstrtc {

// Meters what the visit's capture hands its encoders, after volume, mute and processing,
// on a branch of its own off the raw tee; no queue, so no thread of its own. Its level
// element is called `name`; readings come every `intervalNs`. False when the pipeline has
// no tee to branch from.
bool attachSendMeter(GstElement* pipeline, const QString& name, guint64 intervalNs);

} // namespace gstrtc
