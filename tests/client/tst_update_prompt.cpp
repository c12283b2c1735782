// The update prompt as the user meets it on the home screen: when it shows, what its
// buttons do, the download's progress and the notices when an update stops.
#include "app/navigator.h"
#include "app/start_up.h"
#include "app/vesk_app.h"
#include "screens/create_group_screen.h"
#include "screens/home_screen.h"
#include "screens/update/update_progress.h"
#include "screens/update/update_prompt.h"
#include "services/api_client.h"
#include "services/auth_service.h"
#include "support/memory_token_store.h"
#include "support/ui_find.h"
#include "support/update_fixture.h"
#include "support/zip_writer.h"
#include "utils/byte_size.h"
#include "utils/toast.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

namespace {

// One user object serves both as the answer about oneself and as the only entry of the directory.
const QByteArray kMe = R"({"id":"m5","name":"misha","username":"Миша"})";

// The signed-in user and the home screen's lists.
void scriptHome(FakeService& fake, int directoryDelayMs = 0) {
    // Answered without delay, so sign-in is quick. The delay applies to the four lists below and
    // so stretches only the home screen's loading.
    fake.onJson("GET", "/api/users/me", 200, "{\"user\":" + kMe + "}");
    fake.onJson("GET", "/api/users", 200, "{\"users\":[" + kMe + "]}", directoryDelayMs);
    fake.onJson("GET", "/api/groups", 200, R"({"groups":[]})", directoryDelayMs);
    fake.onJson("GET", "/api/friends", 200, R"({"friends":[]})", directoryDelayMs);
    fake.onJson("GET", "/api/friends/requests", 200, R"({"requests":[]})", directoryDelayMs);
}

// A signed-in client whose start-up was offered an update, at its home screen.
struct Client {
    // Order matters: the client needs the fake service's origin and the token store, and the auth
    // service needs the client. The window comes last, so it is destroyed before everything it
    // refers to.
    Updater u;
    MemoryTokenStore store{QStringLiteral("tok")};
    ApiClient api{u.fake.origin(), &store};
    AuthService auth{api};
    std::unique_ptr<VeskApp> root;

    explicit Client(Updater::Key key = Updater::Key::Publisher, int directoryDelayMs = 0,
                    int stallMs = 30000)
        : u(key, stallMs) {
        // The answers must be in place before init(), which already asks for the signed-in user.
        scriptHome(u.fake, directoryDelayMs);
        QCoro::waitFor(auth.init());
        // The offer is made before the window exists, as after a real start-up, so the home screen
        // finds it waiting.
        u.state->offer(u.packageUrl());
        root = std::make_unique<VeskApp>(auth, u.state.get());
        root->resize(1000, 700);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }

    HomeScreen* home() const { return qobject_cast<HomeScreen*>(root->navigator().pageAt(0)); }
    // Looked up anew on each call, because the prompt appears late and is destroyed when answered.
    // Null means there is none.
    UpdatePrompt* prompt() const { return root->findChild<UpdatePrompt*>(); }
    bool waitPrompt() const {
        return QTest::qWaitFor([this] { return prompt() && prompt()->isVisible(); }, 5000);
    }
    QProgressBar* progress() const {
        return ui::find<QProgressBar>(root.get(), QStringLiteral("Скачивание обновления"));
    }
    UpdateProgress* card() const { return root->findChild<UpdateProgress*>(); }
    // The card's "received of the whole"; "(no card)" once it is gone.
    QString sizeShown() const {
        return card() ? card()->sizeLabel()->text() : QStringLiteral("(no card)");
    }
    Toast* toast() const { return Toast::current(root.get()); }
    int packageRequests() const {
        return int(u.fake.requestsTo("GET", Updater::kPackagePath).size());
    }
    void click(const QString& name) const {
        QAbstractButton* button = ui::button(prompt(), name);
        // A missing button fails here with its name and leaves the helper before the click.
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // A reload of the home screen's lists: open the create-server page and go back.
    void reload() const {
        // Counted beforehand, so the wait below is for one further request and not for those of
        // the first load.
        const int before = int(u.fake.requestsTo("GET", "/api/friends/requests").size());
        QTest::mouseClick(ui::button(home(), QStringLiteral("Создать сервер")), Qt::LeftButton);
        auto* page = qobject_cast<CreateGroupScreen*>(root->navigator().top());
        QVERIFY(page);
        QTest::mouseClick(ui::button(page, QStringLiteral("Назад")), Qt::LeftButton);
        // The request for friend requests marks that the lists are being loaded again. Waiting for
        // loading() to end as well makes sure that whatever follows a load has had its chance.
        QTRY_COMPARE(int(u.fake.requestsTo("GET", "/api/friends/requests").size()), before + 1);
        QTRY_VERIFY(!home()->loading());
    }
};

} // namespace

// Lets the enum travel through the test data columns and QFETCH.
Q_DECLARE_METATYPE(Updater::Signed)
Q_DECLARE_METATYPE(UpdateState::Installer)

class TestUpdatePrompt : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shownAfterTheFirstLoadAndOnlyItsButtonsClose() {
        // The lists take 150 ms, which leaves time to see that no prompt shows while they are
        // still loading.
        Client c(Updater::Key::Publisher, 150);
        QVERIFY(!c.prompt());
        QVERIFY(c.waitPrompt());
        QVERIFY(!c.home()->loading());

        UpdatePrompt* prompt = c.prompt();
        QCOMPARE(prompt->titleLabel()->text(), QStringLiteral("Доступно обновление"));
        QStringList texts;
        for (QLabel* label : prompt->findChildren<QLabel*>())
            texts << label->text();
        QVERIFY(texts.contains(QStringLiteral("Новая версия приложения. Скачать и установить?")));
        QAbstractButton* later = ui::button(prompt, QStringLiteral("Позже"));
        QAbstractButton* update = ui::button(prompt, QStringLiteral("Обновить"));
        QVERIFY(later && update);
        // Both positions are mapped to the prompt, since x() alone is relative to each button's
        // own parent.
        QVERIFY(later->mapTo(prompt, QPoint()).x() < update->mapTo(prompt, QPoint()).x());

        // Neither a click beside the card nor Escape closes it.
        QTest::mouseClick(prompt, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(prompt, Qt::Key_Escape);
        // Gives a close that is carried out later the time to happen before the check.
        QTest::qWait(50);
        QVERIFY(c.prompt() && c.prompt()->isVisible());
    }

    void laterDropsTheOfferForTheProcess() {
        Client c;
        QVERIFY(c.waitPrompt());
        c.click(QStringLiteral("Позже"));
        QTRY_VERIFY(!c.prompt());
        // The offer is gone, yet the update doesn't count as started: declining and accepting are
        // told apart.
        QVERIFY(!c.u.state->pendingUpdateUrl());
        QVERIFY(!c.u.state->updateStarted());

        // Finishing a load is what brought the prompt up the first time, so a second load shows
        // that it stays away.
        c.reload();
        QTest::qWait(50);
        QVERIFY(!c.prompt());
        QCOMPARE(c.packageRequests(), 0);
    }

    void updateDownloadsWithProgressAndHandsOver() {
        Client c;
        c.u.publish(standInPackage(), Updater::Signed::Good, 200, 400);
        QVERIFY(c.waitPrompt());
        c.click(QStringLiteral("Обновить"));
        // Accepting closes the prompt at once, and the progress card takes over from it.
        QTRY_VERIFY(!c.prompt());
        QVERIFY(c.u.state->updateStarted());
        QVERIFY(c.toast());
        QCOMPARE(c.toast()->message(), QStringLiteral("Скачивание обновления..."));
        QTRY_VERIFY(c.progress() && c.progress()->isVisible());
        // The rest of the window stays usable while it downloads.
        QVERIFY(ui::button(c.home(), QStringLiteral("Создать сервер"))->isEnabled());

        // The exit is counted and not carried out, so the test outlives the hand-over. The
        // installer must have been given the working folder, and only once.
        QTRY_COMPARE(c.u.exits, 1);
        QCOMPARE(c.u.installer->handOvers, QStringList{c.u.work.path()});
    }

    void stoppedUpdates_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<Updater::Signed>("how");
        QTest::addColumn<bool>("unwritableWorkDir");
        QTest::addColumn<QString>("notice"); // empty: only the download notice is seen
        QTest::addColumn<int>("packageRequests");
        // A refused download ends quietly: the request goes out, but no error notice follows.
        QTest::newRow("package 404") << 404 << Updater::Signed::Good << false << QString() << 1;
        QTest::newRow("tampered package")
            << 200 << Updater::Signed::OtherBytes << false
            << QStringLiteral("Обновление отклонено: пакет не прошёл проверку подписи") << 1;
        QTest::newRow("no signature")
            << 200 << Updater::Signed::Missing << false
            << QStringLiteral("Обновление отклонено: пакет не прошёл проверку подписи") << 1;
        // No request is expected, because the folder is checked before anything is downloaded.
        QTest::newRow("working folder gone")
            << 200 << Updater::Signed::Good << true
            << QStringLiteral("Не удалось обновить: нет прав на запись в папку программы") << 0;
    }
    void stoppedUpdates() {
        QFETCH(int, status);
        QFETCH(Updater::Signed, how);
        QFETCH(bool, unwritableWorkDir);
        QFETCH(QString, notice);
        QFETCH(int, packageRequests);
        Client c;
        // Publishing comes first in every row, so with the folder gone a download would have
        // succeeded and only the folder can be the reason to stop.
        c.u.publish(standInPackage(), how, status);
        if (unwritableWorkDir)
            QVERIFY(c.u.spoilWorkDir(false));
        QVERIFY(c.waitPrompt());
        c.click(QStringLiteral("Обновить"));

        if (notice.isEmpty()) {
            // Without an error notice there is no message to wait for. The request shows that the
            // download began, and the vanished progress bar that it ended. The toast must then
            // still be the one from the start.
            QTRY_COMPARE(c.packageRequests(), 1);
            QTRY_VERIFY(!c.progress());
            QCOMPARE(c.toast()->message(), QStringLiteral("Скачивание обновления..."));
        } else {
            QTRY_VERIFY(c.toast() && c.toast()->message() == notice);
            QCOMPARE(c.toast()->background().rgb(), c.root->theme().palette().errorRed.rgb());
            QTRY_VERIFY(!c.progress());
        }
        // Compared after the update has ended, so a repeated download would show up as a second
        // request.
        QCOMPARE(c.packageRequests(), packageRequests);
        QCOMPARE(c.u.exits, 0);
        // No outcome here may leave the archive behind, not even the rows where the package
        // arrived in full and failed its signature.
        QVERIFY(!QFileInfo::exists(c.u.archive()));
        QVERIFY(c.root->isVisible());

        // Accepted once, the prompt does not come back in this process.
        c.reload();
        QTest::qWait(50);
        QVERIFY(!c.prompt());
    }

    // The service stops sending halfway: the card shows what came of the whole, then
    // the failure in the error colour; nothing of the download is left.
    void stalledDownloadFailsWithTheNotice() {
        // A stall limit of 400 ms instead of the usual 30 seconds lets the failure come within the
        // test's waiting time.
        Client c(Updater::Key::Publisher, 0, 400);
        const QByteArray package = standInPackage();
        c.u.publishStalling(package, Updater::kPackagePath, 0.5);
        QVERIFY(c.waitPrompt());
        c.click(QStringLiteral("Обновить"));
        QTRY_VERIFY(c.card());
        // The fraction is cut off, not rounded: of 1001 bytes, 500 count as received. The expected
        // text goes through the same formatter as the card, so units and rounding agree.
        const QString half =
            QStringLiteral("%1 из %2")
                .arg(formatByteSize(int(package.size() * 0.5)), formatByteSize(package.size()));
        // The half must be seen before the limit runs out, as the card disappears with the
        // failure.
        QTRY_COMPARE(c.sizeShown(), half);

        QTRY_VERIFY(c.toast() &&
                    c.toast()->message() ==
                        QStringLiteral("Не удалось скачать обновление: сервер перестал отвечать"));
        QCOMPARE(c.toast()->background().rgb(), c.root->theme().palette().errorRed.rgb());
        QVERIFY(!c.card());
        QVERIFY(!QFileInfo::exists(c.u.archive()));
        QCOMPARE(c.u.exits, 0);
        c.reload();
        QTest::qWait(50);
        QVERIFY(!c.prompt());
    }

    // "Отмена" on the card ends a download that would otherwise wait for the stall limit.
    void cancelOnTheCardStopsAndCleansUp() {
        // Uses the default limit of 30 seconds, far longer than the waits below, so only the
        // button can end this download in time.
        Client c;
        const QByteArray package = standInPackage();
        c.u.publishStalling(package, Updater::kPackagePath, 0.5);
        QVERIFY(c.waitPrompt());
        c.click(QStringLiteral("Обновить"));
        QTRY_VERIFY(c.card());
        QTRY_COMPARE(c.sizeShown(), QStringLiteral("%1 из %2")
                                        .arg(formatByteSize(int(package.size() * 0.5)),
                                             formatByteSize(package.size())));
        // The partial file has to be there first. Otherwise its absence after the click would
        // prove nothing.
        QTRY_VERIFY(QFileInfo::exists(c.u.archive()));
        QAbstractButton* cancel = ui::button(c.card(), QStringLiteral("Отмена"));
        QVERIFY(cancel && cancel->isVisible());
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY(!c.card());
        QTRY_VERIFY(!QFileInfo::exists(c.u.archive()));
        // Stopped by the user: no error notice.
        QCOMPARE(c.toast()->message(), QStringLiteral("Скачивание обновления..."));
        QCOMPARE(c.u.exits, 0);
        QVERIFY(c.root->isVisible());
    }

    // A client from a system package asks for the latest version as every client does,
    // but leaves installing it to the package manager: no prompt, no download.
    void promptDependsOnWhoInstalls_data() {
        QTest::addColumn<UpdateState::Installer>("installer");
        QTest::addColumn<bool>("prompted");
        QTest::newRow("portable, updates itself") << UpdateState::Installer::Self << true;
        QTest::newRow("from a package") << UpdateState::Installer::PackageManager << false;
    }
    void promptDependsOnWhoInstalls() {
        QFETCH(UpdateState::Installer, installer);
        QFETCH(bool, prompted);
        // Built by hand and not through Client, which makes the offer itself. Here startUp() has
        // to decide whether there is one.
        Updater u(Updater::Key::Publisher, 30000, installer);
        scriptHome(u.fake);
        u.fake.onJson("GET", "/api/version", 200,
                      R"({"version":"9.9.9","url":")" + u.packageUrl().toUtf8() + R"("})");
        MemoryTokenStore store{QStringLiteral("tok")};
        ApiClient api{u.fake.origin(), &store};
        AuthService auth{api};
        std::unique_ptr<VeskApp> root;
        QCoro::waitFor(startUp(auth, *u.state, root));
        QVERIFY(root);
        // Both kinds of installation ask exactly once. They differ only in whether the answer is
        // kept as an offer.
        QCOMPARE(u.fake.requestsTo("GET", "/api/version").size(), 1);
        QCOMPARE(u.state->pendingUpdateUrl().has_value(), prompted);
        auto* home = qobject_cast<HomeScreen*>(root->navigator().pageAt(0));
        QVERIFY(home);
        QTRY_VERIFY(!home->loading());
        // The wait ends as soon as a prompt exists, so 5 seconds is only an upper bound when one
        // is expected. When none is, the full 300 ms must pass without it.
        const bool shown = QTest::qWaitFor(
            [&] { return root->findChild<UpdatePrompt*>() != nullptr; }, prompted ? 5000 : 300);
        QCOMPARE(shown, prompted);
        // Nobody has pressed a button, so even the client that shows the prompt must not have
        // fetched the package.
        QVERIFY(u.fake.requestsTo("GET", Updater::kPackagePath).isEmpty());
    }
};

QTEST_MAIN(TestUpdatePrompt)
#include "tst_update_prompt.moc"
