#pragma once

#include "services/api_error.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class TokenStore;

using Json = nlohmann::ordered_json;
using QueryItems = QList<QPair<QString, QString>>;

// The one gateway to the service's REST interface. Owns the session token.
// Every request fails with ApiException (refusal) or ApiFailure (anything else).
class ApiClient : public QObject {
    Q_OBJECT
public:
    struct Timeouts {
        int requestMs = 15000;
        int formMs = 30000;
    };

    // `origin`: scheme://host[:port], no path. A non-https origin is refused
    // (every request fails with a transport ApiFailure) unless its host is loopback.
    ApiClient(QString origin, TokenStore* store, Timeouts timeouts, QObject* parent = nullptr);
    ApiClient(QString origin, TokenStore* store, QObject* parent = nullptr)
        : ApiClient(std::move(origin), store, Timeouts{}, parent) {}
    ~ApiClient() override;

    // The process-wide instance over the built-in origin and the keychain store.
    static ApiClient& instance();

    const QString& origin() const { return _origin; }

    QCoro::Task<void> init();
    void setToken(std::optional<QString> value);
    void clear() { setToken(std::nullopt); }
    bool isLogged() const { return _token.has_value(); }
    const std::optional<QString>& token() const { return _token; }

    // An overload rather than a default argument (docs/coroutines.md).
    QCoro::Task<Json> get(QString path);
    QCoro::Task<Json> get(QString path, QueryItems query);
    // The answer's body as UTF-8 bytes, unparsed, for a status below 400; a refusal fails
    // as get does. For large answers read off the UI thread.
    QCoro::Task<QByteArray> getBody(QString path, QueryItems query);
    QCoro::Task<Json> post(QString path, Json body);
    QCoro::Task<Json> put(QString path, Json body);
    QCoro::Task<Json> del(QString path);
    QCoro::Task<Json> putForm(QString path, QueryItems fields);

    // The service could not be reached (set by a request that timed out or found no
    // service, or by a dropped realtime connection) until some request gets an answer.
    void noteUnreachable() { _unreachable = true; }

Q_SIGNALS:
    // An answer came after the service had been unreachable.
    void serviceReturned();

private:
    enum class Method { Get, Post, Put, Delete };
    struct Call {
        Method method;
        QString path;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int timeoutMs;
    };

    // "Content-Type" first, then "Authorization" while a token is held.
    QList<QPair<QByteArray, QByteArray>> _headers() const;
    struct Answer {
        int status;
        QByteArray contentType;
        QByteArray body;
    };

    Call _get(QString path, const QueryItems& query) const;
    QCoro::Task<Answer> _exchange(Call call);
    QCoro::Task<Json> _send(Call call);
    QNetworkReply* _start(Method method, const QNetworkRequest& request, const QByteArray& body);

    QString _origin;
    TokenStore* _store;
    Timeouts _timeouts;
    std::optional<QString> _token;
    QNetworkAccessManager* _nam;
    bool _unreachable = false;
};
