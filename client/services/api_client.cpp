/*
 * Sends the client's REST requests and turns the results into JSON, raw bytes or an exception. The
 * public calls pack method, path, body, headers and time limit into a Call; _send and getBody pass
 * it to _exchange, which checks the origin, starts the request and waits for it. An error status
 * is still an answer there: the callers hand it to readServiceAnswer. _exchange also maintains the
 * reachability flag, so the first answer after an outage emits serviceReturned. Requests carry a
 * stored token only once init has finished.
 */
#include "services/api_client.h"

#include "platform/keychain_token_store.h"
#include "services/http_answer.h"
#include "services/service_origin.h"
#include "services/web_reply.h"
#include "utils/url_encoding.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <memory>

namespace {

// The default text also covers an aborted request, and a reply that ended with neither an error
// code nor an HTTP status.
QString describeTransportError(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral("Не удалось подключиться к серверу. Проверьте подключение к сети");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("Не удалось установить защищённое соединение с сервером");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("Сервер перенаправил запрос по недопустимому адресу");
    default:
        return QStringLiteral("Соединение с сервером прервано");
    }
}

// Errors below 200 happen before or instead of an HTTP answer (connection, TLS,
// proxy); higher codes only mirror the answer's status, whose body is still read.
bool isTransportError(QNetworkReply::NetworkError error) {
    // For example, ConnectionRefusedError (1) is a transport error, while ContentNotFoundError
    // (203), which Qt sets for a 404, is not, so the body of that answer still gets read.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

ApiFailure timedOut() {
    return ApiFailure(ApiFailure::Kind::Timeout,
                      QStringLiteral("Сервер не ответил вовремя. Попробуйте ещё раз"));
}

ApiFailure refusedOrigin() {
    return ApiFailure(ApiFailure::Kind::Transport,
                      QStringLiteral("Адрес сервера отклонён: соединение не защищено"));
}

ApiFailure transportFailure(QNetworkReply::NetworkError error) {
    return ApiFailure(ApiFailure::Kind::Transport, describeTransportError(error));
}

} // namespace

// The store is not owned and may be null; the token then lives in memory only.
ApiClient::ApiClient(QString origin, TokenStore* store, Timeouts timeouts, QObject* parent)
    : QObject(parent), _origin(std::move(origin)), _store(store), _timeouts(timeouts),
      _nam(web::newManager(this, web::Redirects::SameOrigin)) {}

ApiClient::~ApiClient() {
    // The waiters hold a QPointer to this client and may resume after it is gone.
    web::abortAll(_nam);
}

ApiClient& ApiClient::instance() {
    // Created on first use and never destroyed: requests may still be winding
    // down while the process exits.
    static ApiClient* const client =
        new ApiClient(QStringLiteral(VESK_SERVICE_ORIGIN), new KeychainTokenStore());
    return *client;
}

QCoro::Task<void> ApiClient::init() {
    if (_store) {
        _token = co_await _store->load();
    }
}

void ApiClient::setToken(std::optional<QString> value) {
    // Copied rather than moved, because the store below still takes the value. An empty value is
    // passed on as well, which is how clear() reaches the store.
    _token = value;
    if (_store) {
        _store->store(std::move(value));
    }
}

QList<QPair<QByteArray, QByteArray>> ApiClient::_headers() const {
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    if (_token) {
        headers.append({"Authorization", "Bearer " + _token->toUtf8()});
    }
    return headers;
}

// The public calls are plain functions: the headers are taken from the token
// held at the moment of the call. Only _send suspends.
QCoro::Task<Json> ApiClient::get(QString path) {
    return get(std::move(path), QueryItems());
}

ApiClient::Call ApiClient::_get(QString path, const QueryItems& query) const {
    if (!query.isEmpty()) {
        // The given parameters replace any query already in the path.
        const qsizetype mark = path.indexOf(QLatin1Char('?'));
        // With a query of y=2, "/a?x=1" is cut to "/a" and becomes "/a?y=2". With an empty query
        // the path keeps whatever it already had.
        if (mark >= 0) {
            path.truncate(mark);
        }
        path += QLatin1Char('?') + encodeQuery(query);
    }
    return Call{Method::Get, std::move(path), {}, _headers(), _timeouts.requestMs};
}

QCoro::Task<Json> ApiClient::get(QString path, QueryItems query) {
    return _send(_get(std::move(path), query));
}

// A coroutine itself, unlike the other calls, but a QCoro task runs at once up to its first
// suspension, so _get still reads the token held at the call.
QCoro::Task<QByteArray> ApiClient::getBody(QString path, QueryItems query) {
    // A named local, not a temporary (docs/coroutines.md).
    Call call = _get(std::move(path), query);
    Answer answer = co_await _exchange(std::move(call));
    if (answer.status >= 400)
        readServiceAnswer(answer.status, answer.contentType, answer.body); // throws
    std::optional<QByteArray> body = utf8Body(answer.contentType, answer.body);
    if (!body)
        throw malformedAnswer();
    co_return std::move(*body);
}

QCoro::Task<Json> ApiClient::post(QString path, Json body) {
    return _send(Call{Method::Post, std::move(path), QByteArray::fromStdString(body.dump()),
                      _headers(), _timeouts.requestMs});
}

QCoro::Task<Json> ApiClient::put(QString path, Json body) {
    return _send(Call{Method::Put, std::move(path), QByteArray::fromStdString(body.dump()),
                      _headers(), _timeouts.requestMs});
}

QCoro::Task<Json> ApiClient::del(QString path) {
    return _send(Call{Method::Delete, std::move(path), {}, _headers(), _timeouts.requestMs});
}

QCoro::Task<Json> ApiClient::putForm(QString path, QueryItems fields) {
    auto headers = _headers();
    // Relies on _headers putting Content-Type first; a header placed before it would be
    // overwritten instead.
    headers[0].second = "application/x-www-form-urlencoded";
    // Forms get the longer limit, 30000 ms by default against 15000: a whole picture in Base64
    // travels this way.
    return _send(
        Call{Method::Put, std::move(path), encodeForm(fields).toUtf8(), headers, _timeouts.formMs});
}

QNetworkReply* ApiClient::_start(Method method, const QNetworkRequest& request,
                                 const QByteArray& body) {
    switch (method) {
    case Method::Get:
        return _nam->get(request);
    case Method::Post:
        return _nam->post(request, body);
    case Method::Put:
        return _nam->put(request, body);
    case Method::Delete:
        // Delete leaves the switch for the final return. Without a default label, the compiler can
        // warn when Method gains a value that is not handled here.
        break;
    }
    return _nam->deleteResource(request);
}

QCoro::Task<Json> ApiClient::_send(Call call) {
    const Answer answer = co_await _exchange(std::move(call));
    co_return readServiceAnswer(answer.status, answer.contentType, answer.body);
}

QCoro::Task<ApiClient::Answer> ApiClient::_exchange(Call call) {
    // Checked before a request exists, so the bearer token is not sent to a refused origin. The
    // throw happens inside the coroutine and reaches the caller at its co_await.
    if (!isAcceptedOrigin(_origin)) {
        throw refusedOrigin();
    }

    // Plain concatenation: the origin has no path of its own, so call.path must begin with a
    // slash.
    QNetworkRequest request = web::request(QUrl(_origin + call.path));
    for (const auto& [name, value] : call.headers) {
        request.setRawHeader(name, value);
    }

    const web::Reply reply(_start(call.method, request, call.body));

    // The client may be destroyed during the wait. After it, members may be touched only behind a
    // check of self; call and reply belong to the coroutine frame and stay usable.
    const QPointer<ApiClient> self(this);
    const bool finished = co_await web::finished(reply.get(), call.timeoutMs);
    if (!finished) {
        if (self)
            noteUnreachable();
        throw timedOut();
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A missing status means that no HTTP answer arrived, even if no error is set. A 404 or 500
    // passes this check, since it shows that the service is there.
    if (isTransportError(reply->error()) || !status.isValid()) {
        if (self)
            noteUnreachable();
        throw transportFailure(reply->error());
    }
    // The exchange reads and clears the flag in one step, so several failures followed by several
    // answers emit the signal once. Testing self first keeps the flag from being read on a
    // destroyed client.
    if (self && std::exchange(_unreachable, false))
        Q_EMIT serviceReturned();
    co_return Answer{status.toInt(), reply->rawHeader("Content-Type"), reply->readAll()};
}
