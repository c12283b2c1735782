#include "services/package_download.h"

#include "services/web_reply.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace {

// Not from inside the signal that decided it: the waiter resumes in abort(), and the
// objects that sent the signal (this wait's timer, a clicked button) must not be
// destroyed under their own emission.
void abortSoon(QNetworkReply* reply) {
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

bool isOk(const QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

} // namespace

PackageDownload::PackageDownload(QNetworkAccessManager* manager, int stallMs, QObject* parent)
    : QObject(parent), _manager(manager), _stallMs(stallMs) {}

QCoro::Task<DownloadResult> PackageDownload::fetch(QString url, QIODevice* sink) {
    _cancelled = false;
    const web::Reply reply(_manager->get(web::request(QUrl(url))));
    QNetworkReply* const r = reply.get();
    _running = r;
    bool stalled = false;
    bool writeFailed = false;
    qint64 received = 0;
    const auto drain = [&] {
        if (writeFailed || !isOk(r))
            return;
        if (!sink->isOpen() && !sink->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            writeFailed = true;
            abortSoon(r);
            return;
        }
        const QByteArray bytes = r->readAll();
        if (sink->write(bytes) != bytes.size()) {
            writeFailed = true;
            abortSoon(r);
            return;
        }
        // Counted here rather than taken from the reply's own signal, which the toolkit
        // holds back between updates: the last bytes before a stall would go unshown.
        received += bytes.size();
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (!bytes.isEmpty())
            Q_EMIT progress(received, length.isValid() ? length.toLongLong() : -1);
    };
    // Restarted by every arrival; the head counts too, so a server that answers and then
    // goes quiet fails the same way as one that never answers.
    QTimer stall;
    stall.setSingleShot(true);
    stall.setTimerType(Qt::PreciseTimer);
    stall.setInterval(_stallMs);
    connect(&stall, &QTimer::timeout, r, [&stalled, r] {
        stalled = true;
        abortSoon(r);
    });
    connect(r, &QNetworkReply::metaDataChanged, &stall, qOverload<>(&QTimer::start));
    connect(r, &QNetworkReply::readyRead, &stall, [&] {
        stall.start();
        drain();
    });
    stall.start();
    co_await web::finished(r);
    stall.stop();
    _running.clear();
    if (_cancelled)
        co_return DownloadResult::Cancelled;
    if (stalled && r->error() != QNetworkReply::NoError)
        co_return DownloadResult::Stalled;
    if (!isOk(r))
        co_return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
            ? DownloadResult::Refused
            : DownloadResult::Broken;
    drain(); // what is left, and an empty body's sink
    if (writeFailed || r->error() != QNetworkReply::NoError)
        co_return DownloadResult::Broken;
    co_return DownloadResult::Done;
}

void PackageDownload::cancel() {
    if (!_running)
        return;
    _cancelled = true;
    abortSoon(_running);
}
