#pragma once

#include <QCoroTask>
#include <QWidget>

struct AppScope;
struct UserModel;
class QFrame;
class QScrollArea;
class QLabel;
class LogoMark;
class QPushButton;
class QToolButton;
class Spinner;
class TextField;

// The first screen without a signed-in user: one card with the sign-in and the
// registration tab, their fields and one main button.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(AppScope& scope, QWidget* parent = nullptr);

    bool isLogin() const { return _isLogin; }
    bool obscure() const { return _obscure; }
    bool busy() const { return _busy; }

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    QCoro::Task<void> _login();
    QCoro::Task<void> _register();
    // Waits for a sign-in or registration call started with `busy` set, then shows
    // the home screen or the error, and clears `busy`.
    QCoro::Task<void> _finish(QCoro::Task<UserModel> call);
    void _err(const QString& text);
    TextField* _field(const QString& hint, const QString& iconName);
    QPushButton* _tab(const QString& text, bool login);
    QCoro::Task<void> _checkBio();

    void _runCurrentAction();
    void _setLogin(bool isLogin);
    void _setObscure(bool obscure);
    void _setBusy(bool busy);
    void _restyle();
    void _updateTexts();

    AppScope& _scope;
    bool _isLogin = true;
    bool _obscure = true;
    bool _busy = false;
    bool _bioAvailable = false;

    QScrollArea* _scroll;
    QFrame* _card;
    LogoMark* _logo;
    QLabel* _title;
    QLabel* _subtitle;
    QPushButton* _loginTab;
    QPushButton* _registerTab;
    QWidget* _registerFields;
    TextField* _nickname;
    TextField* _name;
    TextField* _email;
    TextField* _password;
    QToolButton* _eye;
    QPushButton* _button;
    Spinner* _spinner;
};
