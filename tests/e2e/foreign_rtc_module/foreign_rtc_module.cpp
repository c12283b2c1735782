// A voice engine module as another build would leave it: the entry point answers a table
// of another interface version, whose functions the loader must never call.
#include "platform/rtc/rtc_module_abi.h"

#include <cstdlib>

namespace {

RtcEngine* createEngine(const RtcEngineOptions&, QObject*) {
    std::abort();
}

QList<AudioDevice> listDevices() {
    std::abort();
}

} // namespace

extern "C" Q_DECL_EXPORT const rtc_module::Api* vesk_rtc_module() {
    static const rtc_module::Api api{rtc_module::kAbiVersion + 1, "0.0.1", &createEngine,
                                     &listDevices};
    return &api;
}
