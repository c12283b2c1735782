#pragma once

#include "platform/audio_devices.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

struct AppScope;
class AccountCard;
class AppBar;
class ConfirmDialog;
class QLabel;
class QPushButton;
class SoundCard;
class ThemeCard;

// The theme switch, the account details, the sound devices and volumes, and signing out.
// Opens over the home screen; takes nothing and returns nothing.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    // Lists the system's sound devices; may fail.
    using DeviceLister = std::function<QCoro::Task<QList<AudioDevice>>()>;

    explicit SettingsScreen(AppScope& scope, DeviceLister listDevices = &AudioDevices::enumerate,
                            QWidget* parent = nullptr);
    ~SettingsScreen() override;

    // False until the device listing has answered or failed.
    bool devicesLoaded() const { return _devicesLoaded; }

private:
    QCoro::Task<void> _loadDevices();
    QCoro::Task<void> _logout();
    QLabel* _sectionTitle(const QString& text);
    void _showUser();
    void _restyle();

    AppScope& _scope;
    DeviceLister _listDevices;
    bool _devicesLoaded = false;
    QPointer<ConfirmDialog> _confirm;

    AppBar* _bar;
    ThemeCard* _themeCard;
    AccountCard* _accountCard;
    SoundCard* _soundCard;
    QPushButton* _signOut;
};
