#pragma once

// Engine-internal: one device end of a visit's pipeline, the microphone or the output.

#include "platform/rtc/gst_support.h"

#include <QObject>
#include <QString>
#include <functional>

namespace gstrtc {

// Holds the device element at one end of the running pipeline: the device the user chose,
// or the system's default while that one is missing. Choosing another device, the chosen
// one going away or coming back, or the device failing replaces the element while the
// pipeline plays; an output's feed is held at the link meanwhile. Nothing else stops or
// renegotiates. UI thread only.
class DeviceSlot : public QObject {
    Q_OBJECT
public:
    enum class End { Source, Sink };
    // A new element for `deviceId` (empty: the default device); null when there is none.
    using Maker = std::function<GstElement*(const QString& deviceId)>;

    DeviceSlot(End end, Maker make, QObject* parent = nullptr);
    ~DeviceSlot() override;

    // The first element, before the pipeline is linked: the chosen device, else the
    // default; null when neither exists.
    GstElement* open(const QString& chosen);
    // Where later elements are linked: the element after a source, before a sink.
    void setNeighbour(GstElement* pipeline, GstElement* neighbour);
    // Swaps are made only while this is on (devices, not test descriptions).
    void setSwappable(bool swappable) { _swappable = swappable; }

    void choose(const QString& deviceId);
    // The system says a device of this end's kind went away, or came (by stable id).
    void deviceRemoved(const QString& deviceId);
    void deviceAdded(const QString& deviceId);
    // Whether `object` is the element or inside it.
    bool owns(GstObject* object) const;
    // The element reported an error: the default device takes over from a chosen one.
    void failed();
    // The pipeline has stopped: nothing is swapped any more.
    void stop() { _stopped = true; }

    // The chosen device is missing and the default device plays its part.
    bool standingIn() const { return _standingIn; }

Q_SIGNALS:
    void standingInChanged(bool standingIn);

private:
    // The device that should be in place: the chosen one unless it is missing.
    QString _wanted() const { return _missing ? QString() : _chosen; }
    void _follow();
    void _hold();
    void _replace();
    // A new element for `deviceId`, linked and playing; null when it does not start.
    GstElement* _start(const QString& deviceId);
    void _setMissing(bool missing);

    End _end;
    Maker _make;
    GstElement* _pipeline = nullptr;  // ref
    GstElement* _neighbour = nullptr; // ref
    GstElement* _element = nullptr;   // in the pipeline
    QString _chosen;
    QString _running; // the device in place: the chosen one, or empty for the default
    bool _missing = false;
    bool _standingIn = false;
    bool _swappable = false;
    bool _holding = false;
    bool _stopped = false;
};

} // namespace gstrtc
