#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

// One sound device of the system.
struct AudioDevice {
    QString deviceId; // stable across runs (the sound server's own name where it has one)
    QString kind;     // "audioinput" or "audiooutput"
    QString label;    // what the user reads
    bool isDefault = false;
};

// The system's microphones and outputs, as the media engine sees them.
class AudioDevices {
public:
    // Inputs first, then outputs; each in the order the system lists them.
    static QList<AudioDevice> list();
    // `list` on a worker thread: asking the sound server can take a while.
    static QCoro::Task<QList<AudioDevice>> enumerate();
};
