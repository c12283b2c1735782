#pragma once

#include "models/user_model.h"
#include "services/api_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

// What a save of the profile sets; a field left out stays as it is.
struct ProfileChanges {
    std::optional<QString> username; // the nickname others see
    std::optional<QString> name;     // the login
    std::optional<QString> status;   // empty clears it
};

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
    // Sends each field that differs from the current user, one request each and in the
    // order of ProfileChanges, then reads the user once. The first refusal ends the save
    // and reaches the caller; what was saved before it is still read back.
    QCoro::Task<void> saveProfile(ProfileChanges changes);
    // The user's picture, a JPEG; the user is read back after it.
    QCoro::Task<void> setAvatar(QByteArray jpeg);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> _loadUser();
    QCoro::Task<UserModel> _signIn(QString path, Json body);
    // The profile fields of `changes` that differ from the current user, as request bodies.
    QList<Json> _changedFields(const ProfileChanges& changes) const;

    ApiClient& _api;
    std::optional<UserModel> _user;
};
