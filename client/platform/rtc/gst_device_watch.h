#pragma once

// Engine-internal: the system's sound devices coming and going.

#include <gst/gst.h>

#include <QObject>
#include <QString>

namespace gstrtc {

// Tells, on the UI loop, when a sound device goes away or comes, by kind ("audioinput",
// "audiooutput") and stable id. A device provider tells one watch of the process, the one
// made last, and none once that one is gone: a visit keeps one for as long as it runs, and
// nothing else in the engine makes one (device listings ask the providers directly).
class DeviceWatch : public QObject {
    Q_OBJECT
public:
    explicit DeviceWatch(QObject* parent = nullptr);
    ~DeviceWatch() override;
    // False when the system offers no way to watch its devices.
    bool start();

Q_SIGNALS:
    void removed(const QString& kind, const QString& deviceId);
    void added(const QString& kind, const QString& deviceId);

private:
    GstDeviceMonitor* _monitor = nullptr;
    bool _started = false;
};

} // namespace gstrtc
