#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

class QDBusPendingCallWatcher;

// New-message notifications through the desktop's notification service on the session
// bus: one per chat, replaced as more arrive. Every call is asynchronous, so a missing or
// stuck service never holds up the window; without one nothing is shown, and nothing goes
// on the bus for each message: the service is asked for again when its name appears on
// the bus, or after `recheck`.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRecheck{60000};

    explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr,
                             std::chrono::milliseconds recheck = kRecheck);
    ~DesktopNotifier() override;

    // The service has answered what it can show: messages go to it at once.
    bool available() const { return _capabilities == Capabilities::Known; }

    // Shows the chat's notification, or replaces the one it has: the sender's display
    // name over the text's first line.
    void notify(const QString& chatId, const QString& senderName, const QString& text);
    // Takes the chat's notification down: the user is looking at that chat.
    void withdraw(const QString& chatId);

    // What a notification shows of a message: its first line, without controls, cut short.
    static QString bodyOf(const QString& text);

Q_SIGNALS:
    // The user clicked the chat's notification.
    void chatActivated(const QString& chatId);

private Q_SLOTS:
    void _onActionInvoked(uint id, const QString& action);
    void _onClosed(uint id, uint reason);

private:
    struct Content {
        QString summary;
        QString body;
    };
    // One chat's notification: the service's id once known, and the content waiting to
    // replace it while a call is on its way.
    struct Shown {
        uint id = 0;
        bool inFlight = false;
        bool withdrawn = false;
        std::optional<Content> next;
    };

    void _askCapabilities();
    void _onOwnerChanged(const QString& newOwner);
    void _sendNext(const QString& chatId);
    void _onNotified(const QString& chatId, QDBusPendingCallWatcher* call);
    void _close(uint id);

    QDBusConnection _bus;
    // Missing: the last question found no service; asked again once it appears or after
    // `_recheck`.
    enum class Capabilities {
        Unknown,
        Asked,
        Known,
        Missing
    } _capabilities = Capabilities::Unknown;
    std::chrono::milliseconds _recheck;
    QElapsedTimer _missingSince;
    bool _ownerChanged = false;
    QDBusServiceWatcher _watcher;
    bool _markup = false;
    QHash<QString, Shown> _chats;
    // Chats whose first message waits for the service's capabilities, oldest first.
    QStringList _waiting;
    QHash<uint, QString> _chatOfId;
};
