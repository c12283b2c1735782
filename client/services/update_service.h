#pragma once

#include "platform/package_installer.h"
#include "services/package_download.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QNetworkAccessManager;

// How an update attempt ended, when the process is still there to tell.
enum class UpdateOutcome {
    HandedOver,      // the installer runs; the process was asked to end
    Stopped,         // download refused or broken, a file not written: silent
    Stalled,         // the service stopped sending; the archive is gone
    Cancelled,       // the user stopped the download; the archive is gone
    WorkDirReadOnly, // the client's folder cannot be written: the copy would fail
    NotAuthentic,    // the package failed the signature check; the archive is gone
    Damaged,         // the package holds an entry that would land outside its folder
};

// Keeps the client current: asks the service for the latest version, and downloads,
// verifies and hands over a new package.
class UpdateService : public QObject {
    Q_OBJECT
public:
    struct Timeouts {
        int checkMs = 10000;
        int stallMs = 30000; // a download that receives nothing this long has failed
    };

    // What the update works with; tests give their own key, folders and exit.
    struct Setup {
        QString publicKey = QStringLiteral(VESK_UPDATE_PUBLIC_KEY);
        std::function<std::optional<QString>()> tempDir;       // default: the user's private dir
        std::function<QString()> workDir;                      // default: the current directory
        std::unique_ptr<platform::PackageInstaller> installer; // default: this platform's
        std::function<void()> exitProcess;                     // default: end at once, status 0
    };

    UpdateService(QString origin, Timeouts timeouts, Setup setup, QObject* parent = nullptr);
    UpdateService(QString origin, Timeouts timeouts, QObject* parent = nullptr)
        : UpdateService(std::move(origin), timeouts, Setup{}, parent) {}
    explicit UpdateService(QString origin = QStringLiteral(VESK_SERVICE_ORIGIN),
                           QObject* parent = nullptr)
        : UpdateService(std::move(origin), Timeouts{}, parent) {}
    ~UpdateService() override;

    static QString clientVersion() { return QStringLiteral(VESK_CLIENT_VERSION); }

    // The package address when the service names a version other than ours;
    // none otherwise and on any failure. Never fails. Sends no token.
    QCoro::Task<std::optional<QString>> checkForUpdate();

    // Downloads the package at `url` and its signature at `url` + ".minisig", verifies
    // it, unpacks it, starts the installer script and ends the process. Returns only
    // when the update stopped (or when a test's exit hook returns).
    QCoro::Task<UpdateOutcome> downloadAndUpdate(QString url);

    // "Отмена": stops a running download; downloadAndUpdate returns Cancelled.
    void cancelDownload();

Q_SIGNALS:
    // Bytes of the package received so far; `total` is -1 while unknown.
    void downloadProgress(qint64 received, qint64 total);

private:
    // The body of a GET with no headers into `sink`, failing when it stalls.
    QCoro::Task<DownloadResult> _fetch(QString url, QIODevice* sink, bool reportProgress);

    QString _origin;
    Timeouts _timeouts;
    Setup _setup;
    QNetworkAccessManager* _nam;
    QPointer<PackageDownload> _download; // the one running, for "Отмена"
};
