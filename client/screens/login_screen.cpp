#include "screens/login_screen.h"

#include "app/app_scope.h"
#include "app/navigator.h"
#include "app/still_shown.h"
#include "services/api_error.h"
#include "services/auth_service.h"
#include "services/biometric_service.h"
#include "theme/app_theme.h"
#include "theme/colour_tokens.h"
#include "theme/stylesheet.h"
#include "utils/toast.h"
#include "widgets/icons.h"
#include "widgets/logo_mark.h"
#include "widgets/spinner.h"
#include "widgets/text_field.h"

#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kNoticeRoom = 56;
constexpr int kCardMaxWidth = 420;
constexpr int kLogoSize = 80;
constexpr int kEyeIconSize = 22;
} // namespace

LoginScreen::LoginScreen(AppScope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("loginScreen"));
    setSurface(this, Surface::Page);

    _scroll = new QScrollArea(this);
    auto* scroll = _scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("loginContent"));
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    _card = new QFrame(content);
    _card->setObjectName(QStringLiteral("loginCard"));
    _card->setMaximumWidth(kCardMaxWidth);
    _card->setMinimumWidth(280);
    _card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // The card grows first (its stretch dwarfs the spacers') up to its maximum; the
    // spacers share the rest, which centres it.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(_card, 1000);
    row->addStretch(1);
    auto* centre = new QVBoxLayout(content);
    // Room for a notice, which floats at the bottom: it never covers the card. As much
    // again at the top keeps the card centred.
    centre->setContentsMargins(24, 24 + kNoticeRoom, 24, 24 + kNoticeRoom);
    centre->addStretch(1);
    centre->addLayout(row);
    centre->addStretch(1);

    _logo = new LogoMark(kLogoSize, _card);
    _title = new QLabel(QStringLiteral("vesk-chat"), _card);
    _title->setObjectName(QStringLiteral("loginTitle"));
    _title->setAlignment(Qt::AlignCenter);
    _subtitle = new QLabel(QStringLiteral("Мессенджер"), _card);
    _subtitle->setObjectName(QStringLiteral("loginSubtitle"));
    _subtitle->setAlignment(Qt::AlignCenter);

    _loginTab = _tab(QStringLiteral("Вход"), true);
    _registerTab = _tab(QStringLiteral("Регистрация"), false);
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(8);
    tabs->addWidget(_loginTab, 1);
    tabs->addWidget(_registerTab, 1);

    _registerFields = new QWidget(_card);
    _nickname =
        _field(QStringLiteral("Никнейм (как вас видят другие)"), QStringLiteral("alternate_email"));
    _name = _field(QStringLiteral("Имя (логин)"), QStringLiteral("person"));
    auto* registerLayout = new QVBoxLayout(_registerFields);
    registerLayout->setContentsMargins(0, 0, 0, 12);
    registerLayout->setSpacing(12);
    registerLayout->addWidget(_nickname);
    registerLayout->addWidget(_name);

    _email = _field(QStringLiteral("Email"), QStringLiteral("email"));
    _email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    _password = _field(QStringLiteral("Пароль"), QStringLiteral("lock"));
    _eye = new QToolButton(_password);
    _eye->setIconSize(QSize(kEyeIconSize, kEyeIconSize));
    _eye->setCursor(Qt::PointingHandCursor);
    _eye->setFocusPolicy(Qt::TabFocus);
    _password->addTrailing(_eye);
    connect(_eye, &QToolButton::clicked, this, [this] { _setObscure(!_obscure); });
    // Enter in the password field runs the current tab's action, even while busy.
    connect(_password->edit(), &QLineEdit::returnPressed, this, &LoginScreen::_runCurrentAction);

    _button = new QPushButton(_card);
    _button->setObjectName(QStringLiteral("mainButton"));
    _button->setFixedHeight(50);
    _button->setCursor(Qt::PointingHandCursor);
    _button->setAutoDefault(false);
    _spinner = new Spinner(_button);
    _spinner->setColor(tokens::colour(tokens::onAccent));
    _spinner->hide();
    auto* buttonLayout = new QHBoxLayout(_button);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    connect(_button, &QPushButton::clicked, this, [this] {
        if (!_busy)
            _runCurrentAction();
    });

    auto* column = new QVBoxLayout(_card);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    column->addWidget(_logo, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(_title);
    column->addSpacing(4);
    column->addWidget(_subtitle);
    column->addSpacing(28);
    column->addLayout(tabs);
    column->addSpacing(24);
    column->addWidget(_registerFields);
    column->addWidget(_email);
    column->addSpacing(12);
    column->addWidget(_password);
    column->addSpacing(24);
    column->addWidget(_button);

    setTabOrder(_loginTab, _registerTab);
    setTabOrder(_registerTab, _nickname->edit());
    setTabOrder(_nickname->edit(), _name->edit());
    setTabOrder(_name->edit(), _email->edit());
    setTabOrder(_email->edit(), _password->edit());
    setTabOrder(_password->edit(), _eye);
    setTabOrder(_eye, _button);

    connect(&_scope.theme, &AppTheme::changed, this, &LoginScreen::_restyle);
    _setLogin(true);
    _setObscure(true);
    _restyle();
    _checkBio();
}

TextField* LoginScreen::_field(const QString& hint, const QString& iconName) {
    return new TextField(hint, iconName, _card);
}

QPushButton* LoginScreen::_tab(const QString& text, bool login) {
    auto* tab = new QPushButton(text, _card);
    tab->setObjectName(QStringLiteral("tab"));
    tab->setAccessibleName(text);
    tab->setFixedHeight(44);
    // Ignored width: the two headers split the row equally whatever their text.
    tab->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    tab->setCursor(Qt::PointingHandCursor);
    tab->setAutoDefault(false);
    // Switching tabs works while busy too.
    connect(tab, &QPushButton::clicked, this, [this, login] { _setLogin(login); });
    return tab;
}

QCoro::Task<void> LoginScreen::_checkBio() {
    const StillShown shown(this, _scope.nav);
    const bool available = co_await BiometricService::isAvailable();
    if (!shown)
        co_return;
    // No platform this client runs on offers it: the card has no fingerprint control.
    _bioAvailable = available;
}

void LoginScreen::_runCurrentAction() {
    if (_isLogin)
        _login();
    else
        _register();
}

QCoro::Task<void> LoginScreen::_login() {
    const QString email = _email->text().trimmed();
    const QString password = _password->text();
    if (email.isEmpty() || password.isEmpty()) {
        _err(QStringLiteral("Заполните поля"));
        co_return;
    }
    _setBusy(true);
    co_await _finish(_scope.auth.login(email, password));
}

QCoro::Task<void> LoginScreen::_register() {
    const QString name = _name->text().trimmed();
    const QString nickname = _nickname->text().trimmed();
    const QString email = _email->text().trimmed();
    const QString password = _password->text();
    if (name.isEmpty() || email.isEmpty() || password.isEmpty()) {
        _err(QStringLiteral("Заполните поля"));
        co_return;
    }
    _setBusy(true);
    co_await _finish(_scope.auth.registerUser(email, name, password, nickname));
}

QCoro::Task<void> LoginScreen::_finish(QCoro::Task<UserModel> call) {
    const StillShown shown(this, _scope.nav);
    std::optional<QString> error;
    try {
        co_await call;
    } catch (...) {
        error = describeFailure(std::current_exception());
    }
    // A success changes the user, and the root then shows the home screen in our place.
    if (!shown)
        co_return;
    if (error)
        _err(*error);
    _setBusy(false);
}

void LoginScreen::_err(const QString& text) {
    // In a short window the card scrolls up out of the notice's way.
    const QPoint cardBottom = _card->mapTo(_scroll->widget(), _card->rect().bottomLeft());
    _scroll->ensureVisible(cardBottom.x(), cardBottom.y(), 0, kNoticeRoom);
    showToast(this, text, _scope.theme.palette().errorRed);
}

void LoginScreen::_setLogin(bool isLogin) {
    _isLogin = isLogin;
    _registerFields->setVisible(!isLogin);
    _updateTexts();
    _restyle();
}

void LoginScreen::_setObscure(bool obscure) {
    _obscure = obscure;
    _password->edit()->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
    _eye->setAccessibleName(obscure ? QStringLiteral("Показать пароль")
                                    : QStringLiteral("Скрыть пароль"));
    _eye->setToolTip(_eye->accessibleName());
    _restyle();
}

void LoginScreen::_setBusy(bool busy) {
    _busy = busy;
    _button->setEnabled(!busy);
    _spinner->setVisible(busy);
    _updateTexts();
}

void LoginScreen::_updateTexts() {
    const QString action =
        _isLogin ? QStringLiteral("Войти") : QStringLiteral("Зарегистрироваться");
    _button->setText(_busy ? QString() : action);
    _button->setAccessibleName(action);
}

void LoginScreen::_restyle() {
    const Palette p = _scope.theme.palette();
    setStyleState(_loginTab, "tab", _isLogin ? "on" : "off");
    setStyleState(_registerTab, "tab", _isLogin ? "off" : "on");

    for (TextField* field : {_nickname, _name, _email, _password})
        field->setHintColor(p.mutedText);
    _eye->setIcon(icon(_obscure ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
                       p.mutedText, kEyeIconSize));
}

void LoginScreen::focusInEvent(QFocusEvent* event) {
    // Focus given to the page goes to its field. Not a focus proxy: a proxy makes Tab
    // jump from the last control straight into the field, past the controls above it.
    _email->edit()->setFocus(event->reason());
}
