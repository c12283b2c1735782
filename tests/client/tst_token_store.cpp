/*
 * Checks that a session token survives in the desktop keyring, is removed on request, and is moved
 * there from an older plain settings entry. Each test gets its own location from init(), works
 * through one or more store objects built on it, and leaves cleanup() to erase both places. Writes
 * are queued and awaited, while loads are coroutines run to their end. An empty optional means "no
 * token" in both directions: storing it removes the entry, and loading gives it when nothing is
 * there.
 */
#include "platform/keychain_token_store.h"

#include <QCoroTask>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

namespace {

// Blocks the test but keeps the event loop turning until load() has finished. The coroutine writes
// through captured references, which is sound because waitFor returns only after the task is done,
// while the lambda and the local are still alive.
std::optional<QString> loadFrom(KeychainTokenStore& store) {
    std::optional<QString> token;
    QCoro::waitFor([&]() -> QCoro::Task<void> { token = co_await store.load(); }());
    return token;
}

std::optional<QString> some(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

// Runs against the real Secret Service: a private D-Bus session with an unlocked
// keyring and a throw-away HOME, as the test script sets up.
class TestTokenStore : public QObject {
    Q_OBJECT

    KeychainTokenStore::Location _location;

    QSettings settings() const {
        return QSettings(_location.settingsOrganization, _location.settingsApplication);
    }

    // Storing only starts the work, so the event loop has to run until the store reports idle. Up
    // to 10 seconds are allowed, as the keyring is another process.
    void writeAndWait(KeychainTokenStore& store, std::optional<QString> token) {
        store.store(std::move(token));
        QTRY_VERIFY_WITH_TIMEOUT(store.isIdle(), 10000);
    }

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            QFAIL("needs a D-Bus session with an unlocked keyring (run through scripts/test)");
        }
    }

    void init() {
        // Own names per test: nothing shared with a real client or another test.
        const QString unique = QUuid::createUuid().toString(QUuid::WithoutBraces);
        _location.service = QStringLiteral("vesk_messenger_test_") + unique;
        _location.settingsOrganization = QStringLiteral("vesk_test_") + unique;
        _location.settingsApplication = QStringLiteral("vesk_messenger_test");
    }

    // Runs after every test and data row, also after a failed one, while _location still holds the
    // names init() made. A new store does the removal, so it doesn't depend on the state of the
    // test's own store.
    void cleanup() {
        KeychainTokenStore store(_location);
        writeAndWait(store, std::nullopt);
        auto s = settings();
        s.clear();
        s.sync();
    }

    void nothingStored() {
        KeychainTokenStore store(_location);
        QCOMPARE(loadFrom(store), std::nullopt);
    }

    // Each step reads through a new store object, so the value must come from the keyring and not
    // from memory. The Cyrillic letters show that text beyond ASCII comes back unchanged.
    void roundTrip() {
        {
            KeychainTokenStore store(_location);
            writeAndWait(store, QStringLiteral("токен-1:abc"));
        }
        KeychainTokenStore next(_location);
        QCOMPARE(loadFrom(next), some("токен-1:abc"));
        writeAndWait(next, std::nullopt);
        KeychainTokenStore last(_location);
        QCOMPARE(loadFrom(last), std::nullopt);
        QVERIFY(!settings().contains(_location.key)); // never written in clear
    }

    void writesApplyInCallOrder_data() {
        QTest::addColumn<QList<std::optional<QString>>>("writes");
        QTest::newRow("last set wins")
            << QList<std::optional<QString>>{some("a"), std::nullopt, some("b"), some("c")};
        // The writes a, b, then a removal must leave nothing, so the final load is expected to
        // give an empty optional.
        QTest::newRow("removal last")
            << QList<std::optional<QString>>{some("a"), some("b"), std::nullopt};
        QTest::newRow("set after removal")
            << QList<std::optional<QString>>{std::nullopt, some("a"), std::nullopt, some("z")};
    }
    void writesApplyInCallOrder() {
        QFETCH(QList<std::optional<QString>>, writes);
        KeychainTokenStore store(_location);
        QSignalSpy idle(&store, &KeychainTokenStore::idle);
        for (const auto& token : writes) {
            store.store(token); // no waiting in between
        }
        // Checked before the event loop gets a turn: the queued writes must still count as
        // outstanding here.
        QVERIFY(!store.isIdle());
        QTRY_VERIFY_WITH_TIMEOUT(store.isIdle(), 10000);
        // The whole run of writes, four in the first row, ends in one idle signal and not one per
        // write.
        QCOMPARE(idle.count(), 1);
        KeychainTokenStore fresh(_location);
        QCOMPARE(loadFrom(fresh), writes.last());
    }

    void migratesPlainEntryOnce() {
        {
            auto s = settings();
            s.setValue(_location.key, QStringLiteral("legacy-token"));
            // Puts the plain entry on disk before the store looks for it.
            s.sync();
        }
        {
            KeychainTokenStore store(_location);
            QCOMPARE(loadFrom(store), some("legacy-token"));
        }
        // Loading has a side effect here: once the token is moved, the readable copy must be gone.
        QVERIFY(!settings().contains(_location.key));

        // The next start finds it in the keychain.
        KeychainTokenStore next(_location);
        QCOMPARE(loadFrom(next), some("legacy-token"));
        QVERIFY(!settings().contains(_location.key));
    }

    void keychainEntryComesFirst() {
        {
            KeychainTokenStore store(_location);
            writeAndWait(store, QStringLiteral("from-keychain"));
        }
        {
            auto s = settings();
            s.setValue(_location.key, QStringLiteral("stale-plain"));
            s.sync();
        }
        // Both places now hold a token, and the keyring's must win over the plain one.
        KeychainTokenStore store(_location);
        QCOMPARE(loadFrom(store), some("from-keychain"));
    }

    void migrationThenSignOutRemovesEverything() {
        {
            auto s = settings();
            s.setValue(_location.key, QStringLiteral("legacy"));
            s.sync();
        }
        KeychainTokenStore store(_location);
        QCOMPARE(loadFrom(store), some("legacy"));
        // The same store that migrated the token now removes it. Neither the keyring entry nor the
        // plain one may be left to bring the session back.
        writeAndWait(store, std::nullopt);
        KeychainTokenStore next(_location);
        QCOMPARE(loadFrom(next), std::nullopt);
        QVERIFY(!settings().contains(_location.key));
    }
};

QTEST_GUILESS_MAIN(TestTokenStore)
#include "tst_token_store.moc"
