#include "platform/desktop_notifier.h"

#include "widgets/logo_mark.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QImage>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kAppName = QStringLiteral("vesk-chat");
// The icon named by the desktop entry (the application id); the picture travels along
// for an uninstalled build.
QString iconName() {
    return QGuiApplication::desktopFileName();
}
const QString kDefaultAction = QStringLiteral("default");
constexpr int kImageSize = 64;
constexpr int kSummaryLimit = 100;
constexpr int kBodyLimit = 200;
// The service's own choice of how long a notification stays.
constexpr int kServiceTimeout = -1;

// The picture of the "image-data" hint: raw RGBA rows.
struct NotificationImage {
    QImage image;
};

QDBusArgument& operator<<(QDBusArgument& out, const NotificationImage& picture) {
    // Converted once, when the picture is made: this goes with every notification.
    const QImage rgba = picture.image.convertToFormat(QImage::Format_RGBA8888);
    out.beginStructure();
    out << rgba.width() << rgba.height() << int(rgba.bytesPerLine()) << true << 8 << 4
        << QByteArray::fromRawData(reinterpret_cast<const char*>(rgba.constBits()),
                                   rgba.sizeInBytes());
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, NotificationImage&) {
    return in; // only ever sent
}

bool dropped(QChar c) {
    const char16_t u = c.unicode();
    // Controls, and the direction overrides and isolates that could reorder what is shown.
    return c.category() == QChar::Other_Control || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

// `text` cut at a character boundary to at most `limit` code units, with an ellipsis.
QString shortened(const QString& text, int limit) {
    if (text.size() <= limit)
        return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(limit - 1);
    if (!graphemes.isAtBoundary())
        graphemes.toPreviousBoundary();
    return text.left(qMax<qsizetype>(0, graphemes.position())) + QChar(0x2026);
}

QString cleaned(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\t'))
            out += QLatin1Char(' ');
        else if (!dropped(c))
            out += c;
    }
    return out.trimmed();
}

} // namespace

Q_DECLARE_METATYPE(NotificationImage)

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent,
                                 std::chrono::milliseconds recheck)
    : QObject(parent), _bus(std::move(bus)), _recheck(recheck) {
    qDBusRegisterMetaType<NotificationImage>();
    if (!_bus.isConnected())
        return;
    // A service that starts, stops or is replaced is asked afresh.
    _watcher.setConnection(_bus);
    _watcher.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    _watcher.addWatchedService(kService);
    connect(&_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                _onOwnerChanged(newOwner);
            });
    // Only the service's owner can send these: the name is tracked to its owner.
    _bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(_onActionInvoked(uint, QString)));
    _bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(_onClosed(uint, uint)));
}

DesktopNotifier::~DesktopNotifier() = default;

QString DesktopNotifier::bodyOf(const QString& text) {
    const QStringList lines = QString(text)
                                  .replace(QChar(0x2028), QLatin1Char('\n'))
                                  .replace(QChar(0x2029), QLatin1Char('\n'))
                                  .replace(QLatin1Char('\r'), QLatin1Char('\n'))
                                  .split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString kept = cleaned(line);
        if (!kept.isEmpty())
            return shortened(kept, kBodyLimit);
    }
    return QString();
}

void DesktopNotifier::notify(const QString& chatId, const QString& senderName,
                             const QString& text) {
    if (_capabilities == Capabilities::Missing) {
        // Nobody to show it: nothing for each message of a flood, not even the bus's lock.
        if (!_missingSince.hasExpired(_recheck.count()))
            return;
        _capabilities = Capabilities::Unknown;
    }
    if (!_bus.isConnected() || chatId.isEmpty())
        return;
    Shown& shown = _chats[chatId];
    shown.withdrawn = false;
    // The latest message wins over any that is still waiting.
    shown.next = Content{shortened(cleaned(senderName), kSummaryLimit), bodyOf(text)};
    if (_capabilities != Capabilities::Known) {
        // Shown in the order the messages came.
        _waiting.removeOne(chatId);
        _waiting.append(chatId);
        _askCapabilities();
        return;
    }
    if (!shown.inFlight)
        _sendNext(chatId);
}

void DesktopNotifier::withdraw(const QString& chatId) {
    const auto it = _chats.find(chatId);
    if (it == _chats.end())
        return;
    if (it->inFlight) {
        // Closed once the service has said which one it is.
        it->withdrawn = true;
        it->next.reset();
        return;
    }
    _close(it->id);
    _chatOfId.remove(it->id);
    _chats.erase(it);
}

void DesktopNotifier::_askCapabilities() {
    if (_capabilities != Capabilities::Unknown)
        return;
    _capabilities = Capabilities::Asked;
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                             QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError() && std::exchange(_ownerChanged, false)) {
            // The service came while the question was on its way: asked again.
            _capabilities = Capabilities::Unknown;
            _askCapabilities();
            return;
        }
        _ownerChanged = false;
        const QStringList waiting = std::exchange(_waiting, {});
        if (reply.isError()) {
            // No service (yet): asked again when one appears, or after a while.
            _capabilities = Capabilities::Missing;
            _missingSince.start();
            _chats.removeIf([](const auto& entry) { return !entry.value().inFlight; });
            return;
        }
        // Text is escaped only for a service that reads markup, which shows it as typed.
        _markup = reply.value().contains(QStringLiteral("body-markup"));
        _capabilities = Capabilities::Known;
        for (const QString& chatId : waiting) {
            const auto it = _chats.constFind(chatId);
            if (it != _chats.cend() && !it->inFlight && it->next)
                _sendNext(chatId);
        }
    });
}

void DesktopNotifier::_onOwnerChanged(const QString& newOwner) {
    if (_capabilities == Capabilities::Asked) {
        // The question on its way may have gone to the service before.
        _ownerChanged = true;
        return;
    }
    _capabilities = Capabilities::Unknown;
    // A service that has just come is asked at once, so that the next message goes straight
    // to it; one that has gone is asked for with the next message (it may start on demand).
    if (!newOwner.isEmpty())
        _askCapabilities();
}

void DesktopNotifier::_sendNext(const QString& chatId) {
    Shown& shown = _chats[chatId];
    if (!shown.next)
        return;
    const Content content = *std::exchange(shown.next, std::nullopt);
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    hints.insert(QStringLiteral("desktop-entry"), iconName());
    static const QImage mark = logoImage(kImageSize).convertToFormat(QImage::Format_RGBA8888);
    hints.insert(QStringLiteral("image-data"), QVariant::fromValue(NotificationImage{mark}));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << kAppName << shown.id << iconName() << content.summary
         << (_markup ? content.body.toHtmlEscaped() : content.body)
         << QStringList{kDefaultAction, QStringLiteral("Открыть")} << hints << kServiceTimeout;
    shown.inFlight = true;
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, chatId](QDBusPendingCallWatcher* w) { _onNotified(chatId, w); });
}

void DesktopNotifier::_onNotified(const QString& chatId, QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<uint> reply = *call;
    const auto it = _chats.find(chatId);
    if (it == _chats.end())
        return;
    it->inFlight = false;
    if (!reply.isError()) {
        if (it->id != reply.value())
            _chatOfId.remove(it->id);
        it->id = reply.value();
        _chatOfId.insert(it->id, chatId);
    }
    if (it->withdrawn) {
        withdraw(chatId);
        return;
    }
    if (it->next)
        _sendNext(chatId);
    else if (reply.isError())
        _chats.erase(it);
}

void DesktopNotifier::_close(uint id) {
    if (id == 0)
        return;
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                             QStringLiteral("CloseNotification"));
    _bus.asyncCall(QDBusMessage(call) << id);
}

void DesktopNotifier::_onActionInvoked(uint id, const QString& action) {
    // The signal reaches every client of the service: only our own ids count.
    const auto it = _chatOfId.constFind(id);
    if (it == _chatOfId.cend() || action != kDefaultAction)
        return;
    Q_EMIT chatActivated(*it);
}

void DesktopNotifier::_onClosed(uint id, uint) {
    const QString chatId = _chatOfId.take(id);
    const auto it = _chats.find(chatId);
    // Gone from the desktop: the chat's next message makes a new one.
    if (it != _chats.end() && it->id == id && !it->inFlight)
        _chats.erase(it);
}
