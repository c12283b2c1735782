/*
 * Lists the sound devices through rtc_module, either on the calling thread or awaited from a pool
 * thread.
 */
#include "platform/audio_devices.h"

#include "platform/rtc/rtc_module.h"

#include <QCoroFuture>
#include <QtConcurrent>

QList<AudioDevice> AudioDevices::list() {
    return rtc_module::listDevices();
}

QCoro::Task<QList<AudioDevice>> AudioDevices::enumerate() {
    co_return co_await QtConcurrent::run(&AudioDevices::list);
}
