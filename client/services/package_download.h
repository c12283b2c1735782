#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

// How one download ended.
enum class DownloadResult {
    Done,      // status 200 and the whole body written
    Refused,   // another status: nothing was written
    Broken,    // the transfer failed or a write failed part way
    Stalled,   // no byte arrived for the stall limit
    Cancelled, // cancel() was called
};

// One GET whose body goes to a device as it arrives, so a large package never sits in
// memory. It has no overall time limit (a slow line may take its time) but fails once
// nothing has arrived for `stallMs`, so a server that stops sending cannot leave it
// waiting for ever.
class PackageDownload : public QObject {
    Q_OBJECT
public:
    PackageDownload(QNetworkAccessManager* manager, int stallMs, QObject* parent = nullptr);

    // Fetches `url` into `sink`. A sink not open yet (a file) is opened for writing,
    // emptied, only once the service has answered 200: another answer leaves it as it was.
    // What a failed fetch wrote stays for the caller to remove.
    QCoro::Task<DownloadResult> fetch(QString url, QIODevice* sink);

    // Stops the running fetch, if any; it ends with Cancelled.
    void cancel();

Q_SIGNALS:
    // Bytes received so far; `total` is -1 while unknown.
    void progress(qint64 received, qint64 total);

private:
    QNetworkAccessManager* _manager;
    int _stallMs;
    QPointer<QNetworkReply> _running;
    bool _cancelled = false;
};
