/*
 * Helpers that carry results from GStreamer's threads to the UI loop, plus small wrappers for
 * start-up, errors and level readings. A PromiseWait hands out a promise; its callback copies the
 * reply on whichever thread settles it and posts the copy to the UI loop, where _settle stores it
 * and wakes result().
 */
#include "platform/rtc/gst_support.h"

#include "platform/rtc/rtc_types.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QMetaObject>
#include <cmath>
#include <limits>
#include <mutex>

namespace gstrtc {

void ensureInit() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

void postToUi(std::function<void()> work) {
    // The work is queued even when called on the UI thread, so it runs after the caller returns;
    // without an application object it is dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

QStringList missingFactories(const QStringList& names) {
    ensureInit();
    QStringList missing;
    for (const QString& name : names) {
        GstElementFactory* factory = gst_element_factory_find(name.toUtf8().constData());
        if (factory)
            gst_object_unref(factory);
        else
            missing.append(name);
    }
    return missing;
}

// Takes ownership: the caller's pointer must not be used afterwards.
QString takeError(GError* error) {
    if (!error)
        return QStringLiteral("unknown error");
    QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

std::optional<double> levelRmsDb(const GstStructure* s) {
    if (!s || !gst_structure_has_name(s, "level"))
        return std::nullopt;
    const GValue* rms = gst_structure_get_value(s, "rms");
    if (!rms)
        return std::nullopt;
    // Stays at minus infinity when there are no channels; channels at -40 and -22 dB give -22.
    double loudest = -std::numeric_limits<double>::infinity();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (G_VALUE_HOLDS(rms, g_value_array_get_type())) {
        const auto* channels = static_cast<GValueArray*>(g_value_get_boxed(rms));
        for (guint i = 0; channels && i < channels->n_values; ++i)
            loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(
                                            const_cast<GValueArray*>(channels), i)));
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return loudest;
}

namespace {

// Shared between the promise callback (any thread) and the wait (UI thread).
struct WaitLink {
    // Becomes null when the wait is destroyed, since the promise may outlive it and settle later.
    QPointer<PromiseWait> wait;
};

} // namespace

PromiseWait::PromiseWait() {
    auto* link = new WaitLink{this};
    _promise = gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            const auto* link = static_cast<WaitLink*>(data);
            // Called once the promise has settled, so this does not block.
            const bool replied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
            const GstStructure* reply = replied ? gst_promise_get_reply(promise) : nullptr;
            // The reply belongs to the promise, so a copy travels to the UI loop.
            Structure copy(reply ? gst_structure_copy(reply) : nullptr);
            QString error;
            if (!replied)
                error = QStringLiteral("operation interrupted");
            GError* failure = nullptr;
            // A promise can be replied to and still carry a failure in its "error" field.
            if (copy && gst_structure_has_field(copy.get(), "error") &&
                gst_structure_get(copy.get(), "error", G_TYPE_ERROR, &failure, nullptr))
                error = takeError(failure);
            const QPointer<PromiseWait> target = link->wait;
            // std::function needs a copyable callable and Structure can only be moved, hence the
            // shared pointer.
            auto shared = std::make_shared<Structure>(std::move(copy));
            postToUi([target, shared, error] {
                if (target)
                    target->_settle(std::move(*shared), error);
            });
        },
        link, [](gpointer data) { delete static_cast<WaitLink*>(data); });
}

PromiseWait::~PromiseWait() {
    gst_promise_unref(_promise);
}

// `reason` must not be empty, because result() recognises a failure by its text.
void PromiseWait::fail(const QString& reason) {
    _settle(nullptr, reason);
}

void PromiseWait::_settle(Structure reply, QString error) {
    // The first outcome wins, whether it came from the promise or from fail().
    if (_settled)
        return;
    _settled = true;
    _reply = std::move(reply);
    _error = std::move(error);
    Q_EMIT settled();
}

QCoro::Task<Structure> PromiseWait::result() {
    // The signal fires once, so awaiting it after settling would never resume.
    if (!_settled)
        co_await qCoro(this, &PromiseWait::settled);
    if (!_error.isEmpty())
        throw RtcError(_error);
    // The reply is moved out, so a second call would get null.
    co_return std::move(_reply);
}

} // namespace gstrtc
