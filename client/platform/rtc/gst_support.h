#pragma once

// Engine-internal helpers. Only the engine's own .cpp files include this header.

#include <gst/gst.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace gstrtc {

// Initialises GStreamer once per process.
void ensureInit();

// Runs `work` on the UI loop (the application object's thread), from any thread.
void postToUi(std::function<void()> work);

// The names of the factories in `names` that this installation lacks.
QStringList missingFactories(const QStringList& names);

// Owning handles for GStreamer objects.
struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            gst_object_unref(object);
    }
};
struct StructureFree {
    void operator()(GstStructure* s) const {
        if (s)
            gst_structure_free(s);
    }
};
using Structure = std::unique_ptr<GstStructure, StructureFree>;

// The text of a GError, and frees it.
QString takeError(GError* error);

// The loudest channel's RMS in dBFS of a "level" element message; nullopt for others.
std::optional<double> levelRmsDb(const GstStructure* s);

// One GstPromise awaited on the UI loop. `fail` settles it early (the connection
// closed); a promise that settles later is ignored.
class PromiseWait : public QObject {
    Q_OBJECT
public:
    PromiseWait();
    ~PromiseWait() override;

    // The promise to hand to GStreamer; replying to it settles this wait.
    GstPromise* promise() const { return _promise; }
    void fail(const QString& reason);
    // The reply, or throws RtcError with the failure's text.
    QCoro::Task<Structure> result();

Q_SIGNALS:
    void settled();

private:
    void _settle(Structure reply, QString error);

    GstPromise* _promise;
    bool _settled = false;
    Structure _reply;
    QString _error;
};

} // namespace gstrtc
