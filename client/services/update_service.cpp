#include "services/update_service.h"

#include "services/http_answer.h"
#include "services/service_origin.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <chrono>
#include <memory>

namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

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

} // namespace

UpdateService::UpdateService(QString origin, Timeouts timeouts, QObject* parent)
    : QObject(parent), _origin(std::move(origin)), _timeouts(timeouts),
      _nam(new QNetworkAccessManager(this)) {}

QCoro::Task<std::optional<QString>> UpdateService::checkForUpdate() {
    if (!isAcceptedOrigin(_origin)) {
        co_return std::nullopt;
    }
    QNetworkRequest request(QUrl(_origin + QString::fromLatin1("/api/version")));
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(_nam->get(request));

    if (!co_await qCoro(reply.get())
             .waitForFinished(std::chrono::milliseconds(_timeouts.checkMs))) {
        reply->abort();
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
