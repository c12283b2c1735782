/*
 * Hangs a level meter ending in a fakesink on the pipeline's raw tee, so that loudness readings
 * arrive as element messages on the bus.
 */
#include "platform/rtc/gst_send_meter.h"

namespace gstrtc {

bool attachSendMeter(GstElement* pipeline, const QString& name, guint64 intervalNs) {
    GstElement* tee = gst_bin_get_by_name(GST_BIN(pipeline), "rawtee");
    if (!tee)
        return false;
    // With no queue the sink runs in the tee's streaming thread: sync=false keeps it from waiting
    // on the clock there, and async=false keeps it from delaying the pipeline's state change.
    const QString description =
        QStringLiteral("level name=%1 interval=%2 post-messages=true ! "
                       "fakesink sync=false async=false enable-last-sample=false")
            .arg(name)
            .arg(intervalNs);
    GError* error = nullptr;
    GstElement* meter =
        gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (!meter) {
        g_clear_error(&error);
        gst_object_unref(tee);
        return false;
    }
    gst_bin_add(GST_BIN(pipeline), meter);
    // An element added to a running pipeline does not follow its state by itself.
    gst_element_sync_state_with_parent(meter);
    GstPad* branch = gst_element_request_pad_simple(tee, "src_%u");
    GstPad* sink = gst_element_get_static_pad(meter, "sink");
    const bool linked = gst_pad_link(branch, sink) == GST_PAD_LINK_OK;
    gst_object_unref(sink);
    gst_object_unref(branch);
    gst_object_unref(tee);
    return linked;
}

} // namespace gstrtc
