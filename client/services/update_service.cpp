#include "services/update_service.h"

#include "platform/user_temp_dir.h"
#include "services/http_answer.h"
#include "services/package_signature.h"
#include "services/service_origin.h"
#include "services/web_reply.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

// Missing or null gives an empty optional; another non-string type is a failure.
bool readOptionalString(const nlohmann::ordered_json& object, const char* key,
                        std::optional<QString>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    out = QString::fromStdString(it->get<std::string>());
    return true;
}

// Whether a file can be created in `dir`: the only sure test, whatever the ACLs say.
bool canWriteIn(const QString& dir) {
    QTemporaryFile probe(dir + QStringLiteral("/.vesk_write_check_XXXXXX"));
    return probe.open();
}

UpdateOutcome outcomeOf(DownloadResult result) {
    switch (result) {
    case DownloadResult::Stalled:
        return UpdateOutcome::Stalled;
    case DownloadResult::Cancelled:
        return UpdateOutcome::Cancelled;
    case DownloadResult::Done:
    case DownloadResult::Refused:
    case DownloadResult::Broken:
        break;
    }
    return UpdateOutcome::Stopped;
}

} // namespace

UpdateService::UpdateService(QString origin, Timeouts timeouts, Setup setup, QObject* parent)
    : QObject(parent), _origin(std::move(origin)), _timeouts(timeouts), _setup(std::move(setup)),
      _nam(web::newManager(this, web::Redirects::NoLessSafe)) {
    if (!_setup.tempDir)
        _setup.tempDir = platform::userTempDir;
    if (!_setup.workDir)
        _setup.workDir = QDir::currentPath;
    if (!_setup.installer)
        _setup.installer = platform::makePackageInstaller();
    if (!_setup.exitProcess)
        _setup.exitProcess = [] { std::_Exit(0); };
}

UpdateService::~UpdateService() = default;

QCoro::Task<std::optional<QString>> UpdateService::checkForUpdate() {
    if (!isAcceptedOrigin(_origin)) {
        co_return std::nullopt;
    }
    const web::Reply reply(
        _nam->get(web::request(QUrl(_origin + QString::fromLatin1("/api/version")))));
    const bool finished = co_await web::finished(reply.get(), _timeouts.checkMs);
    if (!finished) {
        co_return std::nullopt;
    }
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        co_return std::nullopt;
    }
    const auto object = decodeJsonObject(reply->rawHeader("Content-Type"), reply->readAll());
    if (!object) {
        co_return std::nullopt;
    }
    std::optional<QString> version;
    std::optional<QString> url;
    if (!readOptionalString(*object, "version", version) ||
        !readOptionalString(*object, "url", url)) {
        co_return std::nullopt;
    }
    if (version && url && *version != clientVersion()) {
        co_return url;
    }
    co_return std::nullopt;
}

QCoro::Task<DownloadResult> UpdateService::_fetch(QString url, QIODevice* sink,
                                                  bool reportProgress) {
    auto* download = new PackageDownload(_nam, _timeouts.stallMs, this);
    _download = download;
    if (reportProgress)
        connect(download, &PackageDownload::progress, this, &UpdateService::downloadProgress);
    const DownloadResult result = co_await download->fetch(std::move(url), sink);
    download->deleteLater();
    co_return result;
}

void UpdateService::cancelDownload() {
    if (_download)
        _download->cancel();
}

QCoro::Task<UpdateOutcome> UpdateService::downloadAndUpdate(QString url) {
    const std::optional<QString> temp = _setup.tempDir();
    if (!temp)
        co_return UpdateOutcome::Stopped;
    const platform::UpdateFiles files = _setup.installer->files(*temp);
    // The installer copies over this folder after we are gone; say so now if it cannot.
    const QString workDir = _setup.workDir();
    if (!canWriteIn(workDir))
        co_return UpdateOutcome::WorkDirReadOnly;
    // Without the publisher's key nothing can be verified: do not even download.
    if (!isUsablePublicKey(_setup.publicKey))
        co_return UpdateOutcome::NotAuthentic;

    // Written as it arrives; any answer but 200 leaves an earlier archive untouched.
    QFile archive(files.archive);
    const DownloadResult got = co_await _fetch(url, &archive, true);
    archive.close();
    if (got != DownloadResult::Done) {
        if (got != DownloadResult::Refused)
            QFile::remove(files.archive);
        co_return outcomeOf(got);
    }

    const QString signatureUrl = url + QStringLiteral(".minisig");
    QBuffer signature;
    const DownloadResult signed_ = co_await _fetch(signatureUrl, &signature, false);
    if (signed_ == DownloadResult::Stalled || signed_ == DownloadResult::Cancelled) {
        QFile::remove(files.archive);
        co_return outcomeOf(signed_);
    }
    // What is checked is what was written, the bytes that will be unpacked.
    if (!archive.open(QIODevice::ReadOnly) ||
        checkPackageSignature(archive.readAll(), signature.data(), _setup.publicKey) !=
            SignatureCheck::Valid) {
        archive.close();
        QFile::remove(files.archive);
        co_return UpdateOutcome::NotAuthentic;
    }
    archive.close();

    if (!co_await _setup.installer->unpack(files)) {
        QFile::remove(files.archive);
        QDir(files.unpackDir).removeRecursively();
        co_return UpdateOutcome::Damaged;
    }
    if (!_setup.installer->handOver(files, workDir))
        co_return UpdateOutcome::Stopped;
    _setup.exitProcess();
    co_return UpdateOutcome::HandedOver;
}
