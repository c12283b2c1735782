#pragma once

#include "platform/token_store.h"

#include <QObject>
#include <QQueue>
#include <functional>

namespace QKeychain {
class Job;
}

// The session token in the platform keychain (Secret Service on Linux, the
// credential store on Windows). The insecure plain-file fallback stays off.
// Earlier clients kept the token in plain preferences; load() moves it once.
class KeychainTokenStore : public QObject, public TokenStore {
    Q_OBJECT
public:
    struct Location {
        QString service = QStringLiteral("vesk_messenger");
        QString key = QStringLiteral("vesk_token");
        // Where the plain preferences entry of earlier clients lives.
        QString settingsOrganization = QStringLiteral("vesk");
        QString settingsApplication = QStringLiteral("vesk_messenger");
    };

    explicit KeychainTokenStore(Location location, QObject* parent = nullptr);
    explicit KeychainTokenStore(QObject* parent = nullptr)
        : KeychainTokenStore(Location{}, parent) {}

    QCoro::Task<std::optional<QString>> load() override;
    void store(std::optional<QString> token) override;

    // True when no write is queued or running.
    bool isIdle() const { return !_running && _pending.isEmpty(); }

Q_SIGNALS:
    // Emitted when the last queued write has finished.
    void idle();

private:
    struct Write {
        std::optional<QString> token;
        std::function<void(bool ok)> done;
    };

    void _enqueue(Write write);
    void _startNext();
    QKeychain::Job* _makeJob(const std::optional<QString>& token);

    Location _location;
    QQueue<Write> _pending;
    bool _running = false;
};
