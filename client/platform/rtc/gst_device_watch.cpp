/*
 * Watches the system's audio devices and turns the monitor's messages into added and removed
 * signals on the UI loop. The bus handler runs on a provider's thread, reads the device there and
 * posts plain strings. Nothing is reported until start() succeeds.
 */
#include "platform/rtc/gst_device_watch.h"

#include "platform/rtc/gst_devices.h"
#include "platform/rtc/gst_support.h"

#include <QPointer>

namespace gstrtc {

DeviceWatch::DeviceWatch(QObject* parent) : QObject(parent) {
    ensureInit();
    _monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(_monitor, "Audio/Source", nullptr);
    gst_device_monitor_add_filter(_monitor, "Audio/Sink", nullptr);
    // The providers post from their own threads; the news goes to the UI loop.
    GstBus* bus = gst_device_monitor_get_bus(_monitor);
    // Every path drops the message, so nothing piles up on a bus that is not read.
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            const GstMessageType type = GST_MESSAGE_TYPE(message);
            if (type != GST_MESSAGE_DEVICE_ADDED && type != GST_MESSAGE_DEVICE_REMOVED)
                return GST_BUS_DROP;
            GstDevice* device = nullptr;
            if (type == GST_MESSAGE_DEVICE_ADDED)
                gst_message_parse_device_added(message, &device);
            else
                gst_message_parse_device_removed(message, &device);
            if (!device)
                return GST_BUS_DROP;
            // Read before the reference to the device is given up; the posted call needs the
            // strings alone.
            const QString kind = deviceKind(device);
            const QString id = deviceId(device);
            gst_object_unref(device);
            const QPointer<DeviceWatch> watch = *static_cast<QPointer<DeviceWatch>*>(data);
            const bool added = type == GST_MESSAGE_DEVICE_ADDED;
            postToUi([watch, kind, id, added] {
                // The watch may have been destroyed between posting and running.
                if (!watch || kind.isEmpty())
                    return;
                if (added)
                    Q_EMIT watch->added(kind, id);
                else
                    Q_EMIT watch->removed(kind, id);
            });
            return GST_BUS_DROP;
        },
        new QPointer<DeviceWatch>(this),
        [](gpointer data) { delete static_cast<QPointer<DeviceWatch>*>(data); });
    gst_object_unref(bus);
}

DeviceWatch::~DeviceWatch() {
    if (_started)
        gst_device_monitor_stop(_monitor);
    GstBus* bus = gst_device_monitor_get_bus(_monitor);
    // Clearing the handler also frees the QPointer it was given.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(_monitor);
}

bool DeviceWatch::start() {
    // A repeated call does not start the monitor twice, and a failed start can be tried again.
    if (!_started)
        _started = gst_device_monitor_start(_monitor);
    return _started;
}

} // namespace gstrtc
