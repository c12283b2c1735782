/*
 * Puts a notification service on the bus and keeps what clients ask of it. Once the constructor
 * has registered the object and the name, bus calls arrive as slots: Notify fills _shown and
 * CloseNotification fills _closed. Notify also reads _closed, since a closed id is not used again.
 * imageOf needs no service, only a recorded call.
 */
#include "support/notification_stand_in.h"

#include <QDBusArgument>
#include <QImage>
#include <QUuid>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

NotificationStandIn::NotificationStandIn(const QString& address, QStringList capabilities)
    : _name(QStringLiteral("stand-in-") + QUuid::createUuid().toString(QUuid::Id128)),
      _bus(QDBusConnection::connectToBus(address, _name)), _capabilities(std::move(capabilities)) {
    // The object goes up before the name, so a client that sees the name finds something to call.
    // The chain stops at the first failure.
    _registered =
        _bus.isConnected() &&
        _bus.registerObject(kPath, this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
        _bus.registerService(kService);
}

NotificationStandIn::~NotificationStandIn() {
    _bus.unregisterService(kService);
    _bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(_name);
}

uint NotificationStandIn::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                 const QString& summary, const QString& body,
                                 const QStringList& actions, const QVariantMap& hints,
                                 int timeout) {
    // As notification services do: a known id is replaced in place.
    const bool known = replacesId != 0 && replacesId <= _lastId && !_closed.contains(replacesId);
    // With _lastId 2 and id 1 closed, replacesId 2 stays 2, while 0, 1 or 7 get the new id 3.
    const uint id = known ? replacesId : ++_lastId;
    _shown.append({appName, replacesId, appIcon, summary, body, actions, hints, timeout, id});
    return id;
}

QStringList NotificationStandIn::GetCapabilities() {
    return _capabilities;
}

void NotificationStandIn::CloseNotification(uint id) {
    _closed.append(id);
    // Reason 3 is the specification's value for a notification closed by this call.
    Q_EMIT NotificationClosed(id, 3);
}

QImage NotificationStandIn::imageOf(const Shown& call) {
    const QVariant hint = call.hints.value(QStringLiteral("image-data"));
    if (!hint.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument arg = hint.value<QDBusArgument>();
    int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
    bool alpha = false;
    QByteArray data;
    arg.beginStructure();
    arg >> width >> height >> stride >> alpha >> bits >> channels >> data;
    arg.endStructure();
    if (bits != 8 || channels != 4 || !alpha || data.size() < qsizetype(stride) * height)
        return {};
    // This QImage only borrows the bytes of `data`, so copy() must take the pixels before `data`
    // goes.
    return QImage(reinterpret_cast<const uchar*>(data.constData()), width, height, stride,
                  QImage::Format_RGBA8888)
        .copy();
}
