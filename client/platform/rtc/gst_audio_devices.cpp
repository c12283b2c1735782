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

// Runs `visit` for every device of `kind` until it answers false. Asked of the device
// providers themselves, as a monitor would, but without one: a monitor takes the
// providers' news of devices coming and going for itself, and drops it when it goes, so
// a short-lived one would leave the visit's watch (DeviceWatch) deaf.
void forEachDevice(const QString& kind, const std::function<bool(GstDevice*)>& visit) {
    gstrtc::ensureInit();
    GList* factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_MARGINAL);
    QList<GstDeviceProvider*> providers;
    QStringList hidden; // providers that another one stands for (a sound server's devices)
    for (GList* f = factories; f; f = f->next) {
        auto* factory = GST_DEVICE_PROVIDER_FACTORY(f->data);
        if (!gst_device_provider_factory_has_classes(factory, deviceClass(kind)))
            continue;
        GstDeviceProvider* provider = gst_device_provider_factory_get(factory);
        if (!provider)
            continue;
        if (gchar** names = gst_device_provider_get_hidden_providers(provider)) {
            for (gchar** n = names; *n; ++n)
                hidden << QString::fromUtf8(*n);
            g_strfreev(names);
        }
        providers << provider;
    }
    gst_plugin_feature_list_free(factories);
    bool more = true;
    for (GstDeviceProvider* provider : std::as_const(providers)) {
        GstDeviceProviderFactory* factory = gst_device_provider_get_factory(provider);
        if (more && !hidden.contains(QString::fromUtf8(GST_OBJECT_NAME(factory)))) {
            GList* devices = gst_device_provider_get_devices(provider);
            for (GList* item = devices; item && more; item = item->next) {
                if (gst_device_has_classes(GST_DEVICE(item->data), deviceClass(kind)))
                    more = visit(GST_DEVICE(item->data));
            }
            g_list_free_full(devices, gst_object_unref);
        }
        gst_object_unref(provider);
    }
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

QString deviceId(GstDevice* device) {
    return stableId(device);
}

QString deviceKind(GstDevice* device) {
    for (const QString& kind : {QStringLiteral("audioinput"), QStringLiteral("audiooutput")}) {
        if (gst_device_has_classes(device, deviceClass(kind)))
            return kind;
    }
    return {};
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
