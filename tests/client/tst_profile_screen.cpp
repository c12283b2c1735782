/*
 * Drives the profile screen inside a real app window, with a fake service answering its requests.
 * Fixture registers the answers, signs in, pushes the screen over home and forgets the requests
 * made so far. The tests then click and type by visible name, and compare what the service
 * received with the notice, the fields and the avatar. Saves and uploads run asynchronously, so a
 * test waits for their visible outcome before it reads the rest.
 */
#include "app/app_setup.h"
#include "app/navigator.h"
#include "app/vesk_app.h"
#include "screens/home/home_rail.h"
#include "screens/home/rail_button.h"
#include "screens/home_screen.h"
#include "screens/profile_screen.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "support/client_fixture.h"
#include "support/fake_service.h"
#include "support/memory_token_store.h"
#include "support/test_pictures.h"
#include "support/ui_find.h"
#include "theme/app_theme.h"
#include "utils/toast.h"
#include "widgets/app_avatar.h"
#include "widgets/crop/crop_view.h"
#include "widgets/crop_dialog.h"
#include "widgets/spinner.h"

#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

// These texts are how the tests find the fields. The nickname field holds the user's "username" in
// JSON, and the login field holds "name".
const QString kNickname = QStringLiteral("Никнейм (как вас видят)");
const QString kName = QStringLiteral("Имя (логин, для входа)");
const QString kStatus = QStringLiteral("Статус");
const QByteArray kMe =
    R"({"user":{"id":"me","name":"misha","username":"Миша","status":"на связи"}})";

// Stands in for the file picker. It never suspends, so the answer is ready as soon as it is
// called. The path is taken by value because a coroutine keeps only a reference to a reference
// parameter.
QCoro::Task<QString> pathAnswer(QString path) {
    co_return path;
}

// Reads one value from a form-encoded body with its percent escapes undone: "avatar_url=data%3Ax"
// gives "data:x" for the key avatar_url.
QString formValue(const QByteArray& body, const QString& key) {
    return QUrlQuery(QString::fromLatin1(body)).queryItemValue(key, QUrl::FullyDecoded);
}

// A signed-in client with the profile screen pushed over the home screen. The picture
// picker answers with `picked` (empty: the user picked nothing).
struct Fixture : ServiceFixture {
    // Declared before root, which is built on it, so it is destroyed after root.
    AuthService auth{api};
    std::unique_ptr<VeskApp> root;
    // Tests that close the page do not use this pointer afterwards.
    ProfileScreen* screen = nullptr;
    QTemporaryDir dir;
    QString picked;
    // Counts the calls of the picker, whatever it answers.
    int picks = 0;

    explicit Fixture(const QByteArray& me = kMe, ApiClient::Timeouts timeouts = {},
                     bool signedIn = true)
        : ServiceFixture(signedIn ? std::optional(QStringLiteral("tok")) : std::nullopt, timeouts) {
        // The answers must be in place before init(), which loads the user when there is a token.
        // A test may register another answer for the same path later to replace one.
        fake.onJson("GET", "/api/users/me", 200, me);
        fake.onJson("PUT", "/api/users/profile", 200, "{}");
        // Runs the event loop until sign-in is over, so the screen is built with the user already
        // known.
        QCoro::waitFor(auth.init());
        root = std::make_unique<VeskApp>(auth);
        root->resize(900, 700);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        // The picker reads picked when it is called, not now, so a test can choose the file after
        // the fixture is made.
        screen = new ProfileScreen(root->scope(), [this](QWidget*) {
            ++picks;
            return pathAnswer(picked);
        });
        root->navigator().push(screen);
        // Drops the requests of signing in; otherwise their "GET me" would lead the list in
        // profileTraffic().
        fake.clearRequests();
    }

    QLineEdit* field(const QString& name) const { return ui::field(screen, name); }
    void click(const QString& name) const {
        QAbstractButton* button = ui::button(screen, name);
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Replaces a field's text the way a user does: select all, then type.
    void type(const QString& name, const QString& text) const {
        QLineEdit* edit = field(name);
        QVERIFY(edit);
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        // Clears the field even when the new text is empty, which the rows with an empty name rely
        // on.
        QTest::keyClick(edit, Qt::Key_Backspace);
        ui::typeText(edit, text);
    }
    // Writes the image into the temporary folder and makes it the picker's answer, so it must come
    // before the click on the avatar button. The format picks both the encoder and the file
    // extension. The file is closed on return, which puts its content on disk before the screen
    // reads it.
    QString pickPicture(const QImage& image, const char* format) {
        picked = dir.filePath(QStringLiteral("picked.") + QString::fromLatin1(format));
        QFile file(picked);
        file.open(QIODevice::WriteOnly);
        file.write(pictures::encoded(image, format));
        return picked;
    }
    // A hidden dialog counts as none, so tests can wait for it to appear with QTRY_VERIFY.
    CropDialog* cropDialog() const {
        CropDialog* dialog = screen->findChild<CropDialog*>();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }
    // The profile requests and the reloads of the user, in the order they arrived.
    QStringList profileTraffic() const {
        // A profile request becomes its method and body, such as PUT {"username":"Ник"}, and a
        // reload becomes "GET me". Other paths are left out, so what else the app asks for does
        // not disturb the comparison.
        QStringList lines;
        for (const FakeService::Request& r : fake.requests()) {
            if (r.path == QLatin1String("/api/users/profile"))
                lines << QString::fromLatin1(r.method) + " " + QString::fromUtf8(r.body);
            else if (r.path == QLatin1String("/api/users/me"))
                lines << QString::fromLatin1(r.method) + " me";
        }
        return lines;
    }
    Toast* toast() const { return Toast::current(root.get()); }
    // The crop dialog lives under the screen and its CropView may have a spinner too; that one is
    // passed over, so this finds the page's own.
    Spinner* spinner() const {
        for (Spinner* s : screen->findChildren<Spinner*>()) {
            if (!qobject_cast<CropView*>(s->parentWidget()))
                return s;
        }
        return nullptr;
    }
};

} // namespace

// Each test builds its own Fixture, so no state passes from one to the next. QTest calls a slot
// ending in _data first, to fill the rows for the test of the same name.
class TestProfileScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest runs this once, before the first test.
    void initTestCase() { setupApplication(); }
    void opensFromTheRailFilledFromTheUser();
    void fieldsAreFilledOnce();
    void withoutUser();
    void saveSendsInOrder_data();
    void saveSendsInOrder();
    void failedSaveSaysWhyAndKeepsFields_data();
    void failedSaveSaysWhyAndKeepsFields();
    void saveOutlivesThePage();
    void avatarIsCroppedAndUploaded();
    void avatarCancelPaths();
    void avatarFailures_data();
    void avatarFailures();
    void followsTheTheme();
};

void TestProfileScreen::opensFromTheRailFilledFromTheUser() {
    Fixture f;
    // Closes the fixture's page first, so that the one checked below was opened by the app itself
    // from the rail.
    f.root->navigator().pop();
    auto* home = qobject_cast<HomeScreen*>(f.root->navigator().top());
    QVERIFY(home);
    QTest::mouseClick(home->rail()->ownAvatar(), Qt::LeftButton);
    auto* screen = qobject_cast<ProfileScreen*>(f.root->navigator().top());
    QVERIFY(screen);
    QCOMPARE(ui::field(screen, kNickname)->text(), QStringLiteral("Миша"));
    QCOMPARE(ui::field(screen, kName)->text(), QStringLiteral("misha"));
    QCOMPARE(ui::field(screen, kStatus)->text(), QStringLiteral("на связи"));
    // The avatar goes by the login name, not by the nickname.
    QCOMPARE(screen->avatar()->name(), QStringLiteral("misha"));
    QCOMPARE(screen->avatar()->width(), 100);
    bool hint = false;
    for (const QLabel* label : screen->findChildren<QLabel*>())
        hint = hint || (label->isVisible() && label->text() == "Нажмите, чтобы изменить аватар");
    QVERIFY(hint);
    QVERIFY(ui::button(screen, QStringLiteral("Изменить аватар")));
    QVERIFY(!screen->uploading());
    QTest::mouseClick(ui::button(screen, QStringLiteral("Назад")), Qt::LeftButton);
    QCOMPARE(f.root->navigator().top(), home);
}

void TestProfileScreen::fieldsAreFilledOnce() {
    Fixture f;
    // A changed field is needed here: a save with nothing changed sends no request and so brings
    // no reload.
    f.type(kStatus, QStringLiteral("печатаю"));
    // A reload that brings other values changes the avatar but not what is typed.
    f.fake.onJson("GET", "/api/users/me", 200,
                  R"({"user":{"id":"me","name":"other","avatar_url":"data:x","status":"s"}})");
    f.click(QStringLiteral("Сохранить"));
    // Once the avatar shows the reloaded user, a refill of the fields would have happened too, so
    // they can be compared without waiting.
    QTRY_COMPARE(f.screen->avatar()->url(), QStringLiteral("data:x"));
    QCOMPARE(f.screen->avatar()->name(), QStringLiteral("other"));
    QCOMPARE(f.field(kName)->text(), QStringLiteral("misha"));
    QCOMPARE(f.field(kStatus)->text(), QStringLiteral("печатаю"));
}

void TestProfileScreen::withoutUser() {
    // No token, so init() leaves the user null.
    Fixture f(kMe, {}, false);
    QVERIFY(!f.auth.user());
    for (const QString& name : {kNickname, kName, kStatus})
        QVERIFY(f.field(name)->text().isEmpty());
    QCOMPARE(f.screen->avatar()->name(), QStringLiteral("?"));
    f.type(kStatus, QStringLiteral("x"));
    f.click(QStringLiteral("Сохранить"));
    QTRY_VERIFY(f.toast());
    QCOMPARE(f.toast()->message(), QStringLiteral("Сохранено"));
    // Even with a status typed, nothing is sent when there is no user, although the notice
    // appears.
    QVERIFY(f.profileTraffic().isEmpty());
}

void TestProfileScreen::saveSendsInOrder_data() {
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("traffic");
    // Against kMe ("misha", nickname "Миша", status "на связи"): one request per field
    // that changed, then one reload.
    QTest::newRow("all three, trimmed")
        << "  Ник  "
        << " misha2 "
        << "  в пути  "
        << QStringList{R"(PUT {"username":"Ник"})", R"(PUT {"name":"misha2"})",
                       R"(PUT {"status":"в пути"})", "GET me"};
    // A nickname of spaces trims to nothing and is skipped like the empty name; neither can be
    // cleared.
    QTest::newRow("empty nickname and name: status only")
        << "   "
        << ""
        << "занят" << QStringList{R"(PUT {"status":"занят"})", "GET me"};
    // Status differs from the other two: spaces trim to "", which is not the old "на связи", so
    // the empty value is sent.
    QTest::newRow("empty status clears it, the unchanged name stays out")
        << "Ник"
        << "misha"
        << "  " << QStringList{R"(PUT {"username":"Ник"})", R"(PUT {"status":""})", "GET me"};
    // No request and no reload, yet the success notice is still expected.
    QTest::newRow("nothing changed") << "Миша"
                                     << "misha"
                                     << "на связи" << QStringList();
}

void TestProfileScreen::saveSendsInOrder() {
    QFETCH(QString, nickname);
    QFETCH(QString, name);
    QFETCH(QString, status);
    QFETCH(QStringList, traffic);
    Fixture f;
    f.type(kNickname, nickname);
    f.type(kName, name);
    f.type(kStatus, status);
    f.click(QStringLiteral("Сохранить"));
    // The notice comes after the last request, so the traffic is complete once it shows.
    QTRY_VERIFY(f.toast());
    QCOMPARE(f.profileTraffic(), traffic);
    QCOMPARE(f.toast()->message(), QStringLiteral("Сохранено"));
    // rgb() leaves out the alpha, so a translucent notice still matches the palette colour.
    QCOMPARE(f.toast()->background().rgb(), Palette::dark().successGreen.rgb());
    for (const auto& r : f.fake.requestsTo("PUT", "/api/users/profile"))
        QVERIFY(r.header("content-type").startsWith("application/json"));
    // The typed text stays as typed.
    QCOMPARE(f.field(kNickname)->text(), nickname);
}

void TestProfileScreen::failedSaveSaysWhyAndKeepsFields_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("notice"); // empty: the failure's own description
    QTest::newRow("refused") << 409 << 0 << QStringLiteral("Никнейм уже занят");
    // The answer would be a success, but it comes after 2000 ms while the client gives up at 300
    // ms.
    QTest::newRow("timed out") << 200 << 2000 << QString();
}

void TestProfileScreen::failedSaveSaysWhyAndKeepsFields() {
    QFETCH(int, status);
    QFETCH(int, delayMs);
    QFETCH(QString, notice);
    Fixture f(kMe, ApiClient::Timeouts{300, 300});
    // Takes the place of the fixture's 200 answer.
    f.fake.onJson("PUT", "/api/users/profile", status, R"({"error":"Никнейм уже занят"})", delayMs);
    f.type(kNickname, QStringLiteral("Занятый"));
    // A second changed field, whose request must not follow once the nickname fails.
    f.type(kStatus, QStringLiteral("новый"));
    f.click(QStringLiteral("Сохранить"));
    QTRY_VERIFY(f.toast());
    // The save stopped at the failing request: no reload, nothing after it.
    QCOMPARE(f.profileTraffic(), QStringList{R"(PUT {"username":"Занятый"})"});
    QCOMPARE(f.toast()->background().rgb(), Palette::dark().errorRed.rgb());
    // The timeout row gives no exact text; for it, the notice only has to be non-empty and
    // different from the success one.
    if (!notice.isEmpty())
        QCOMPARE(f.toast()->message(), notice);
    QVERIFY(!f.toast()->message().isEmpty());
    QVERIFY(f.toast()->message() != QStringLiteral("Сохранено"));
    QCOMPARE(f.field(kNickname)->text(), QStringLiteral("Занятый"));
    QCOMPARE(f.field(kStatus)->text(), QStringLiteral("новый"));
}

void TestProfileScreen::saveOutlivesThePage() {
    Fixture f;
    // The delay keeps the save in flight while the page is closed.
    f.fake.onJson("PUT", "/api/users/profile", 200, "{}", 150);
    f.type(kNickname, QStringLiteral("Ник"));
    f.click(QStringLiteral("Сохранить"));
    f.click(QStringLiteral("Назад"));
    QVERIFY(qobject_cast<HomeScreen*>(f.root->navigator().top()));
    // Closing the page does not cancel the save; its notice is skipped.
    QTRY_COMPARE(f.profileTraffic(), (QStringList{R"(PUT {"username":"Ник"})", "GET me"}));
    // An absence cannot be polled for, so this gives a wrong notice time to appear.
    QTest::qWait(50);
    QVERIFY(!f.toast());
}

void TestProfileScreen::avatarIsCroppedAndUploaded() {
    Fixture f;
    f.pickPicture(pictures::quadrants(900, 600), "png");
    QString uploaded;
    // Plays the server's memory: when the upload arrives, its picture goes into the answer for the
    // user, so the reload that follows returns what was just sent.
    QObject::connect(&f.fake, &FakeService::requestReceived, &f.fake, [&](int index) {
        const FakeService::Request& r = f.fake.requests().at(index);
        if (r.method == "PUT") {
            uploaded = formValue(r.body, QStringLiteral("avatar_url"));
            f.fake.onJson("GET", "/api/users/me", 200,
                          R"({"user":{"id":"me","name":"misha","avatar_url":")" +
                              uploaded.toLatin1() + R"("}})");
        }
    });
    f.click(QStringLiteral("Изменить аватар"));
    QCOMPARE(f.picks, 1);
    // The busy state starts with the click and covers picking and cropping as well as the upload.
    QVERIFY(f.screen->uploading());
    QVERIFY(f.spinner()->isVisible());
    QTRY_VERIFY(f.cropDialog());
    CropDialog* dialog = f.cropDialog();
    // Saves only once the picture is decoded, so that there is something to crop.
    QTRY_VERIFY(!dialog->decoding());
    QTest::mouseClick(ui::button(dialog, QStringLiteral("Сохранить")), Qt::LeftButton);
    QTRY_VERIFY(!f.screen->uploading());
    QVERIFY(!f.spinner()->isVisible());

    const auto puts = f.fake.requestsTo("PUT", "/api/users/profile");
    QCOMPARE(puts.size(), 1);
    // The picture goes as a form, unlike the text fields, which go as JSON.
    QVERIFY(puts[0].header("content-type").startsWith("application/x-www-form-urlencoded"));
    QVERIFY(uploaded.startsWith(QStringLiteral("data:image/jpeg;base64,")));
    // 23 is the length of "data:image/jpeg;base64,". Aborting on errors turns a stray character
    // into an empty result, which then fails to load, where the default would skip it.
    const QByteArray jpeg = QByteArray::fromBase64(uploaded.mid(23).toLatin1(),
                                                   QByteArray::Base64Encoding |
                                                       QByteArray::AbortOnBase64DecodingErrors);
    QImage picture;
    QVERIFY(picture.loadFromData(jpeg, "JPEG"));
    QCOMPARE(picture.size(), QSize(192, 192));
    // JPEG is lossy, so the centre of the 192-pixel square is compared approximately. It shows
    // that the crop was taken around the middle of the 900 by 600 source.
    QVERIFY(pictures::near(picture.pixelColor(96, 96), pictures::kMiddle));
    // The reload brought the new picture: here and on the rail underneath.
    QCOMPARE(f.screen->avatar()->url(), uploaded);
    // Page 0 is the bottom of the stack, the home screen still under this one.
    auto* home = qobject_cast<HomeScreen*>(f.root->navigator().pageAt(0));
    QCOMPARE(home->rail()->ownAvatar()->avatarUrl(), uploaded);
    QVERIFY(!f.toast()); // the picture itself is the confirmation
}

void TestProfileScreen::avatarCancelPaths() {
    {
        Fixture f; // the picker closed without a file
        f.click(QStringLiteral("Изменить аватар"));
        QCOMPARE(f.picks, 1);
        // Checked without waiting, because the picker's answer is ready within the click.
        QVERIFY(!f.screen->uploading());
        QVERIFY(!f.spinner()->isVisible());
        QTest::qWait(50);
        QVERIFY(!f.cropDialog());
        QVERIFY(f.profileTraffic().isEmpty());
    }
    {
        Fixture f; // the crop dialog cancelled
        f.pickPicture(pictures::quadrants(300, 300), "png");
        f.click(QStringLiteral("Изменить аватар"));
        QTRY_VERIFY(f.cropDialog());
        QVERIFY(f.spinner()->isVisible());
        QTest::mouseClick(ui::button(f.cropDialog(), QStringLiteral("Отмена")), Qt::LeftButton);
        // Cancelling ends the busy state with no upload and no notice.
        QTRY_VERIFY(!f.screen->uploading());
        QVERIFY(!f.spinner()->isVisible());
        QVERIFY(f.profileTraffic().isEmpty());
        QVERIFY(!f.toast());
    }
}

void TestProfileScreen::avatarFailures_data() {
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("notice"); // the start of the notice
    // The service's own error text is what the user should see.
    QTest::newRow("upload refused") << true << 413 << QStringLiteral("Слишком большой файл");
    // Fails before anything is uploaded, so the status in this row plays no part.
    QTest::newRow("file gone") << false << 200 << QStringLiteral("Не удалось прочитать файл");
}

void TestProfileScreen::avatarFailures() {
    QFETCH(bool, fileExists);
    QFETCH(int, status);
    QFETCH(QString, notice);
    // Starts with a known avatar, to show at the end that a failure leaves it in place.
    Fixture f(R"({"user":{"id":"me","name":"misha","avatar_url":"data:old"}})");
    QCOMPARE(f.screen->avatar()->url(), QStringLiteral("data:old"));
    f.fake.onJson("PUT", "/api/users/profile", status, R"({"error":"Слишком большой файл"})");
    if (fileExists)
        f.pickPicture(pictures::quadrants(300, 300), "png");
    else
        f.picked = f.dir.filePath(QStringLiteral("gone.png"));
    f.click(QStringLiteral("Изменить аватар"));
    // With the file gone no crop dialog is expected, and waiting for one would time out.
    if (fileExists) {
        QTRY_VERIFY(f.cropDialog());
        QTRY_VERIFY(!f.cropDialog()->decoding());
        QTest::mouseClick(ui::button(f.cropDialog(), QStringLiteral("Сохранить")), Qt::LeftButton);
    }
    QTRY_VERIFY(f.toast());
    // Only the start is compared, as the notice may go on with details.
    QVERIFY2(f.toast()->message().startsWith(notice), qPrintable(f.toast()->message()));
    QCOMPARE(f.toast()->background().rgb(), Palette::dark().errorRed.rgb());
    QTRY_VERIFY(!f.screen->uploading());
    QVERIFY(!f.spinner()->isVisible());
    QCOMPARE(f.screen->avatar()->url(), QStringLiteral("data:old"));
}

void TestProfileScreen::followsTheTheme() {
    Fixture f;
    QLineEdit* name = f.field(kName);
    QLineEdit* nickname = f.field(kNickname);
    // The middle of the field's top padding, above its label.
    const QPoint inside(name->parentWidget()->width() / 2, 3);
    // Toggles only when the theme differs from the one wanted, so the loop works from either
    // starting theme.
    for (const bool dark : {true, false}) {
        if (f.root->scope().theme.isDark() != dark)
            f.root->scope().theme.toggle();
        const Palette p = dark ? Palette::dark() : Palette::light();
        // Repainting may lag behind the toggle, hence the wait. The login field has its own look,
        // a raised panel with muted text, while the nickname uses the ordinary panel and text
        // colours.
        QTRY_COMPARE(ui::pixel(name->parentWidget(), inside), p.raisedPanel);
        QCOMPARE(ui::pixel(nickname->parentWidget(), inside), p.panel);
        // A point 5 pixels in from the bottom left corner, where the bare page shows.
        QTRY_COMPARE(ui::pixel(f.screen, QPoint(5, f.screen->height() - 5)), p.pageBackground);
        QCOMPARE(name->palette().color(QPalette::Text), p.mutedText);
        QCOMPARE(nickname->palette().color(QPalette::Text), p.textColor);
    }
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestProfileScreen)
#include "tst_profile_screen.moc"
