/*
 * Keeps a device element at one end of a playing pipeline and swaps it for another. choose,
 * deviceRemoved, deviceAdded and failed merely update _chosen and _missing; _follow then compares
 * the wanted device with the running one. When they differ, _hold picks the moment and _replace
 * takes out the old element and puts in the one _start makes. open must come first, then
 * setNeighbour, and swapping must be switched on, or _follow returns without a swap.
 */
#include "platform/rtc/gst_device_slot.h"

#include <QPointer>

namespace gstrtc {

DeviceSlot::DeviceSlot(End end, Maker make, QObject* parent)
    : QObject(parent), _end(end), _make(std::move(make)) {}

DeviceSlot::~DeviceSlot() {
    // These are the references setNeighbour took. _element is not released, since the pipeline
    // holds it.
    for (GstElement* e : {_neighbour, _pipeline}) {
        if (e)
            gst_object_unref(e);
    }
}

GstElement* DeviceSlot::open(const QString& chosen) {
    _chosen = chosen;
    GstElement* element = chosen.isEmpty() ? nullptr : _make(chosen);
    // An empty choice means the default device, so it cannot be missing.
    _missing = !chosen.isEmpty() && !element;
    if (!element)
        element = _make({});
    _running = _missing ? QString() : chosen;
    // Set without a signal: whoever calls open reads standingIn() afterwards.
    _standingIn = _missing;
    _element = element;
    return element;
}

void DeviceSlot::setNeighbour(GstElement* pipeline, GstElement* neighbour) {
    _pipeline = GST_ELEMENT(gst_object_ref(pipeline));
    _neighbour = GST_ELEMENT(gst_object_ref(neighbour));
}

void DeviceSlot::choose(const QString& deviceId) {
    if (deviceId == _chosen)
        return;
    _chosen = deviceId;
    // A new choice counts as present until _start fails to bring it up.
    _missing = false;
    _follow();
}

void DeviceSlot::deviceRemoved(const QString& deviceId) {
    if (_chosen.isEmpty() || deviceId != _chosen || _missing)
        return;
    _missing = true;
    _follow();
}

void DeviceSlot::deviceAdded(const QString& deviceId) {
    if (deviceId != _chosen || !_missing)
        return;
    _missing = false;
    _follow();
}

bool DeviceSlot::owns(GstObject* object) const {
    return _element && object &&
           (object == GST_OBJECT(_element) ||
            gst_object_has_as_ancestor(object, GST_OBJECT(_element)));
}

void DeviceSlot::failed() {
    if (_running.isEmpty())
        return; // the default device itself: nothing to fall back to
    _missing = true;
    _follow();
}

void DeviceSlot::_follow() {
    // A change made while a swap is pending is not lost: _replace asks _wanted() when it runs.
    if (!_swappable || _stopped || !_element || !_neighbour || _holding)
        return;
    // Example: A is missing and the default runs, then the user picks the default. Wanted and
    // running are both empty, so the element stays and just the standing-in flag is cleared.
    if (_wanted() == _running) {
        _setMissing(_missing);
        return;
    }
    _hold();
}

void DeviceSlot::_hold() {
    // A source is replaced at once: stopping it ends its own pushes. An output is fed by
    // the mix's thread, whose push into a missing element would fail and stop the mix for
    // good: that thread is held at the link until the new output is in place.
    _holding = true;
    if (_end == End::Source) {
        _replace();
        return;
    }
    GstPad* pad = gst_element_get_static_pad(_neighbour, "src");
    struct Hold {
        QPointer<DeviceSlot> slot;
        bool posted = false;
    };
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
        [](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto* hold = static_cast<Hold*>(data);
            // The probe can be called again while the pad is blocked; the swap is posted once.
            if (std::exchange(hold->posted, true))
                return GST_PAD_PROBE_OK; // still held
            const QPointer<DeviceSlot> slot = hold->slot;
            const gulong probe = GST_PAD_PROBE_INFO_ID(info);
            GstPad* padRef = GST_PAD(gst_object_ref(pad));
            postToUi([slot, padRef, probe] {
                if (slot)
                    slot->_replace();
                // Removed even when the slot is gone, or the mix's thread would stay blocked.
                gst_pad_remove_probe(padRef, probe);
                gst_object_unref(padRef);
            });
            return GST_PAD_PROBE_OK;
        },
        new Hold{this}, [](gpointer data) { delete static_cast<Hold*>(data); });
    gst_object_unref(pad);
}

void DeviceSlot::_replace() {
    _holding = false;
    if (_stopped || !_element)
        return;
    // With _element null, _follow and owns see no device while the swap is under way.
    GstElement* old = std::exchange(_element, nullptr);
    gst_element_set_state(old, GST_STATE_NULL);
    if (_end == End::Sink)
        gst_element_unlink(_neighbour, old);
    else
        gst_element_unlink(old, _neighbour);
    gst_bin_remove(GST_BIN(_pipeline), old);

    const QString wanted = _wanted();
    _element = _start(wanted);
    if (!_element && !wanted.isEmpty()) {
        // A chosen device that does not start gives way to the default one.
        _missing = true;
        _element = _start({});
    }
    _running = _missing ? QString() : wanted;
    _setMissing(_missing);
    // Changed again while this one was being made.
    if (_element && _wanted() != _running)
        _hold();
}

GstElement* DeviceSlot::_start(const QString& deviceId) {
    GstElement* fresh = _make(deviceId);
    if (!fresh)
        return nullptr;
    // The bin now owns the new element, so a failure below must take it out of the bin.
    gst_bin_add(GST_BIN(_pipeline), fresh);
    const bool linked = _end == End::Sink ? gst_element_link(_neighbour, fresh)
                                          : gst_element_link(fresh, _neighbour);
    // An element added to a playing pipeline does not start by itself.
    if (linked && gst_element_sync_state_with_parent(fresh))
        return fresh;
    gst_element_set_state(fresh, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(_pipeline), fresh);
    return nullptr;
}

void DeviceSlot::_setMissing(bool missing) {
    const bool standingIn = missing && !_chosen.isEmpty();
    if (standingIn == _standingIn)
        return;
    _standingIn = standingIn;
    Q_EMIT standingInChanged(standingIn);
}

} // namespace gstrtc
