/*
 * Hands out, through one exported function with C linkage, a static table with the ABI and client
 * versions, an engine factory and the device lister.
 */
#include "platform/rtc/gst_devices.h"
#include "platform/rtc/gst_rtc_engine.h"
#include "platform/rtc/rtc_module_abi.h"

namespace {

RtcEngine* createEngine(const RtcEngineOptions& options, QObject* parent) {
    return new GstRtcEngine(options, parent);
}

} // namespace

extern "C" Q_DECL_EXPORT const rtc_module::Api* vesk_rtc_module() {
    static const rtc_module::Api api{rtc_module::kAbiVersion, VESK_CLIENT_VERSION, &createEngine,
                                     &gstrtc::listDevices};
    return &api;
}
