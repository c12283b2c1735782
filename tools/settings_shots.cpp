// Screenshots of the settings screen in both themes: with sound devices (one chosen, a
// long account value cut), without devices, the open microphone list and the sign-out
// question. Run under Xvfb; writes PNGs into the given folder.
#include "app/app_setup.h"
#include "app/navigator.h"
#include "app/vesk_app.h"
#include "screens/settings_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "services/sound_choices.h"
#include "shot_support.h"
#include "support/client_fixture.h"
#include "support/fake_service.h"
#include "support/memory_token_store.h"
#include "support/ui_find.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The second microphone has an empty label and the first output a long one, so the pictures also
// show how the screen copes with both.
QList<AudioDevice> someDevices() {
    return {{"in-1", "audioinput", "Встроенный микрофон", true},
            {"in-2", "audioinput", "", false},
            {"out-1", "audiooutput", "Наушники USB Audio Device — аналоговый стерео выход", true},
            {"out-2", "audiooutput", "Динамики ноутбука", false}};
}

// Takes the list by value so that the coroutine frame holds its own copy; a reference could dangle
// if the caller's list went away before the body ran.
QCoro::Task<QList<AudioDevice>> answer(QList<AudioDevice> devices) {
    co_return devices;
}

struct Client : ServiceFixture {
    AuthService auth{api};
    // Declared after `auth`, which it is built on, so it is destroyed first.
    std::unique_ptr<VeskApp> root;

    // The order matters: the replies are registered before `auth.init()` asks for them, and the
    // window is built once that has finished. The constructor returns after the device list has
    // loaded or 3 seconds have passed, so a shot can follow directly.
    Client(bool dark, const QList<AudioDevice>& devices, QSize size = {1100, 760}) {
        fake.onJson(
            "GET", "/api/users/me", 200,
            R"({"user":{"id":"3f2a9c1e-77b4-4c0e-9d51-0a6be4c2f310","name":"misha","username":"Миша","email":"mikhail.konstantinopolsky.long.address@example.com"}})");
        fake.onJson("GET", "/api/users", 200, R"({"users":[]})");
        fake.onJson("GET", "/api/groups", 200, R"({"groups":[]})");
        fake.onJson("GET", "/api/friends", 200, R"({"friends":[]})");
        fake.onJson("GET", "/api/friends/requests", 200, R"({"requests":[]})");
        QCoro::waitFor(auth.init());
        root = std::make_unique<VeskApp>(auth);
        root->resize(size);
        root->show();
        (void)QTest::qWaitForWindowExposed(root.get());
        if (!dark)
            root->theme().toggle();
        // The lambda captures the list by value because the screen may call it after the
        // constructor's parameter is gone.
        auto* screen = new SettingsScreen(root->scope(), [devices] { return answer(devices); });
        root->navigator().push(screen);
        (void)QTest::qWaitFor([screen] { return screen->devicesLoaded(); }, 3000);
    }
    void shot(const QString& dir, const QString& name) const {
        shots::save(root.get(), dir + '/' + name + ".png", 350);
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setupApplication();
    const QString dir = shots::folder(argc, argv);
    // The tool's choices stay out of the user's own preferences.
    QTemporaryDir prefs;
    // Must run before the first QSettings object is created, since setPath does not affect
    // existing ones.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, prefs.path());
    // Each pass writes four pictures, eight in all; the theme suffix keeps the second pass from
    // overwriting the first.
    for (const bool dark : {true, false}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        {
            SoundChoices sound;
            // "in-2" is the device with the empty label, so the chosen microphone is the nameless
            // one.
            sound.setInputDeviceId(QStringLiteral("in-2"));
            sound.setMicVolume(0.5);
            sound.setSpeakerVolume(0.75);
        }
        {
            Client c(dark, someDevices());
            c.shot(dir, "settings_devices_" + theme);
            ui::clickInLoop(ui::find<QComboBox>(c.root.get(), QStringLiteral("Микрофон")));
            c.shot(dir, "settings_mic_list_" + theme);
            // Closes the open list first, as a popup would otherwise take the next click.
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
            QAbstractButton* signOut = ui::button(c.root.get(), QStringLiteral("Выйти"));
            // The button can lie below the visible part of the scroll area, where a click would
            // miss it.
            c.root->findChild<QScrollArea*>(QStringLiteral("settingsScroll"))
                ->ensureWidgetVisible(signOut);
            ui::clickInLoop(signOut);
            c.shot(dir, "settings_sign_out_" + theme);
        }
        {
            SoundChoices sound;
            // Clears the choice so that "in-2" does not carry over into the client without
            // devices; the next pass sets it again.
            sound.setInputDeviceId({});
        }
        {
            Client c(dark, {}, {420, 760});
            c.shot(dir, "settings_no_devices_narrow_" + theme);
        }
    }
    return 0;
}
