#include "platform/rtc/gst_devices.h"
#include "platform/rtc/gst_support.h"

#include <functional>

namespace {

const char* deviceClass(const QString& kind) {
    return kind == QLatin1String("audioinput") ? "Audio/Source" : "Audio/Sink";
}

QString propertyText(GstDevice* device, const char* name) {
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(device), name))
        return {};
    gchar* value = nullptr;
    g_object_get(device, name, &value, nullptr);
    QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

QString structureText(const GstStructure* props, const char* key) {
    const gchar* value = props ? gst_structure_get_string(props, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// The sound server's name for the device when it has one (it survives restarts and
// re-plugging), else the most specific path the provider gives, else the label.
QString stableId(GstDevice* device) {
    QString id = propertyText(device, "internal-name");
    GstStructure* props = gst_device_get_properties(device);
    for (const char* key : {"node.name", "device.name", "object.path", "device.path"}) {
        if (!id.isEmpty())
            break;
        id = structureText(props, key);
    }
    if (props)
        gst_structure_free(props);
    if (id.isEmpty()) {
        gchar* name = gst_device_get_display_name(device);
        id = QString::fromUtf8(name);
        g_free(name);
    }
    return id;
}

bool isDefaultDevice(GstDevice* device) {
    GstStructure* props = gst_device_get_properties(device);
    gboolean value = FALSE;
    const bool found = props && gst_structure_get_boolean(props, "is-default", &value);
    if (props)
        gst_structure_free(props);
    return found && value;
}

// Runs `visit` for every device of `kind` until it answers false.
void forEachDevice(const QString& kind, const std::function<bool(GstDevice*)>& visit) {
    gstrtc::ensureInit();
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, deviceClass(kind), nullptr);
    if (!gst_device_monitor_start(monitor)) {
        gst_object_unref(monitor);
        return;
    }
    GList* devices = gst_device_monitor_get_devices(monitor);
    bool more = true;
    for (GList* item = devices; item && more; item = item->next)
        more = visit(GST_DEVICE(item->data));
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
    gst_object_unref(monitor);
}

} // namespace

namespace gstrtc {

QList<AudioDevice> listDevices() {
    QList<AudioDevice> all;
    for (const QString& kind : {QStringLiteral("audioinput"), QStringLiteral("audiooutput")}) {
        forEachDevice(kind, [&](GstDevice* device) {
            gchar* label = gst_device_get_display_name(device);
            all.append({stableId(device), kind, QString::fromUtf8(label), isDefaultDevice(device)});
            g_free(label);
            return true;
        });
    }
    return all;
}

GstElement* createDeviceElement(const QString& kind, const QString& deviceId) {
    GstElement* element = nullptr;
    forEachDevice(kind, [&](GstDevice* device) {
        if (stableId(device) != deviceId)
            return true;
        element = gst_device_create_element(device, nullptr);
        return false;
    });
    return element;
}

} // namespace gstrtc
