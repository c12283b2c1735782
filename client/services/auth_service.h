#pragma once

#include "models/user_model.h"
#include "services/api_client.h"

#include <QCoroTask>
#include <QObject>
#include <optional>

// Holds the session: the current user, restored from the stored token at start-up.
// `changed` is emitted exactly where a user is set or cleared, never on a failure.
class AuthService : public QObject {
    Q_OBJECT
public:
    explicit AuthService(ApiClient& api, QObject* parent = nullptr);

    ApiClient& api() const { return _api; }
    const std::optional<UserModel>& user() const { return _user; }

    QCoro::Task<void> init();
    QCoro::Task<UserModel> login(QString email, QString password);
    QCoro::Task<UserModel> registerUser(QString email, QString name, QString password,
                                        QString username);
    QCoro::Task<void> logout();
    QCoro::Task<void> updateUserField(QString field, QString value);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> _loadUser();
    QCoro::Task<UserModel> _signIn(QString path, Json body);

    ApiClient& _api;
    std::optional<UserModel> _user;
};
