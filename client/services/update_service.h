#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

class QNetworkAccessManager;

// Keeps the client current: asks the service for the latest version.
class UpdateService : public QObject {
    Q_OBJECT
public:
    struct Timeouts {
        int checkMs = 10000;
    };

    UpdateService(QString origin, Timeouts timeouts, QObject* parent = nullptr);
    explicit UpdateService(QString origin = QStringLiteral(VESK_SERVICE_ORIGIN),
                           QObject* parent = nullptr)
        : UpdateService(std::move(origin), Timeouts{}, parent) {}

    static QString clientVersion() { return QStringLiteral(VESK_CLIENT_VERSION); }

    // The package address when the service names a version other than ours;
    // none otherwise and on any failure. Never fails. Sends no token.
    QCoro::Task<std::optional<QString>> checkForUpdate();

private:
    QString _origin;
    Timeouts _timeouts;
    QNetworkAccessManager* _nam;
};
