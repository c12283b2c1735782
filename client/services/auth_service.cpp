#include "services/auth_service.h"

#include "services/api_client.h"
#include "services/http_answer.h"

namespace {

QString apiPath(const char* text) {
    return QString::fromLatin1(text);
}

Json text(const QString& value) {
    return value.toStdString();
}

[[noreturn]] void malformed() {
    throw malformedAnswer();
}

UserModel readUser(const Json& value) {
    if (!value.is_object()) {
        malformed();
    }
    try {
        return UserModel::fromCloudflare(value);
    } catch (const std::runtime_error&) {
        malformed();
    }
}

// Bodies are built outside the coroutines (docs/coroutines.md).
Json loginBody(const QString& email, const QString& password) {
    return Json{{"email", text(email)}, {"password", text(password)}};
}

Json registerBody(const QString& email, const QString& name, const QString& password,
                  const QString& username) {
    Json body{{"name", text(name)}, {"email", text(email)}, {"password", text(password)}};
    if (!username.isEmpty()) {
        body["username"] = text(username);
    }
    return body;
}

Json fieldBody(const char* field, const QString& value) {
    Json body = Json::object();
    body[field] = text(value);
    return body;
}

QueryItems avatarForm(const QByteArray& jpeg) {
    return QueryItems{{QStringLiteral("avatar_url"), QStringLiteral("data:image/jpeg;base64,") +
                                                         QString::fromLatin1(jpeg.toBase64())}};
}

// Ends the session on the service too, so that the token is refused from then on. An
// extension: a service without it (404), a refusal or no answer change nothing here.
QCoro::Task<void> endSession(ApiClient& api) {
    try {
        co_await api.post(apiPath("/api/auth/logout"), Json::object());
    } catch (...) {
        co_return;
    }
}

} // namespace

AuthService::AuthService(ApiClient& api, QObject* parent) : QObject(parent), _api(api) {}

QCoro::Task<void> AuthService::init() {
    co_await _api.init();
    if (_api.isLogged()) {
        co_await _loadUser();
    }
}

QCoro::Task<void> AuthService::_loadUser() {
    try {
        const Json answer = co_await _api.get(apiPath("/api/users/me"));
        const auto user = answer.find("user");
        if (user == answer.end() || user->is_null()) {
            co_return;
        }
        _user = readUser(*user);
    } catch (...) {
        // A session that cannot be restored simply leaves no user; the login
        // screen follows. The stored token is kept.
        co_return;
    }
    Q_EMIT changed();
}

QCoro::Task<UserModel> AuthService::login(QString email, QString password) {
    co_return co_await _signIn(apiPath("/api/auth/login"), loginBody(email, password));
}

QCoro::Task<UserModel> AuthService::registerUser(QString email, QString name, QString password,
                                                 QString username) {
    co_return co_await _signIn(apiPath("/api/auth/register"),
                               registerBody(email, name, password, username));
}

QCoro::Task<UserModel> AuthService::_signIn(QString path, Json body) {
    const Json answer = co_await _api.post(std::move(path), std::move(body));

    std::optional<QString> token;
    const auto tokenValue = answer.find("token");
    if (tokenValue != answer.end() && !tokenValue->is_null()) {
        if (!tokenValue->is_string()) {
            malformed();
        }
        token = QString::fromStdString(tokenValue->get<std::string>());
    }
    // A missing token clears the held one: the answer is the new session.
    _api.setToken(std::move(token));

    const auto userValue = answer.find("user");
    if (userValue == answer.end()) {
        malformed();
    }
    _user = readUser(*userValue);
    Q_EMIT changed();
    // A copy: QCoro moves from a non-const lvalue given to co_return.
    UserModel result = *_user;
    co_return result;
}

QCoro::Task<void> AuthService::logout() {
    // Sent with the token before it is dropped; signing out does not wait for the answer.
    if (_api.isLogged())
        endSession(_api);
    _user.reset();
    _api.clear();
    Q_EMIT changed();
    co_return;
}

QList<Json> AuthService::_changedFields(const ProfileChanges& changes) const {
    QList<Json> bodies;
    if (!_user)
        return bodies;
    if (changes.username && *changes.username != _user->username.value_or(QString()))
        bodies.append(fieldBody("username", *changes.username));
    if (changes.name && *changes.name != _user->name)
        bodies.append(fieldBody("name", *changes.name));
    if (changes.status && *changes.status != _user->status.value_or(QString()))
        bodies.append(fieldBody("status", *changes.status));
    return bodies;
}

QCoro::Task<void> AuthService::saveProfile(ProfileChanges changes) {
    const QList<Json> bodies = _changedFields(changes);
    qsizetype saved = 0;
    std::exception_ptr failure;
    try {
        for (const Json& body : bodies) {
            co_await _api.put(apiPath("/api/users/profile"), body);
            ++saved;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (saved > 0)
        co_await _loadUser();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> AuthService::setAvatar(QByteArray jpeg) {
    if (!_user)
        co_return;
    co_await _api.putForm(apiPath("/api/users/profile"), avatarForm(jpeg));
    co_await _loadUser();
}
