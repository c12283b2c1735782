// Names shown to other people: what they may hold, and nicknames that pass for another's.

#include "support/server_harness.h"

#include <QTest>

using namespace harness;

namespace {

// These three constants are fragments of the server's Russian error texts. They are matched with
// contains, so the wording around them may change but the fragments themselves must stay in the
// reply.
const QString kControls = QStringLiteral("не может содержать управляющие символы");
const QString kJoiner = QStringLiteral("невидимый соединитель");
const QString kMarks = QStringLiteral("не больше 2");

// Puts count combining acute accents after the q, all on that one letter. withMarks(90) is 3 + 90
// = 93 characters, still under the 100 allowed for a name, so its refusal must come from the marks
// and not from the length.
QString withMarks(int count) {
    // No precomposed "q" with an accent exists, so every mark stays a mark.
    return QStringLiteral("Zoq") + QString(count, QChar(0x0301));
}

} // namespace

// Drives one running server over HTTP. Accounts made by one row stay there for later rows and
// tests, so nicknames that are meant to be accepted must not clash with any used earlier.
class TestNames : public QObject {
    Q_OBJECT

private:
    // Declared before _http, so the client built on it is destroyed first.
    ServerProcess _server;
    std::unique_ptr<Http> _http;
    // Increased before use and never reset, giving names1, names2 and so on. No registration here
    // can then fail because an earlier one used the same address.
    int _emails = 0;

    // Returns the reply unchecked, so callers can test refusals as well as successes.
    Reply registerWith(const QString& name, const QString& nickname) {
        Json body = {{"name", name.toStdString()},
                     {"email", QStringLiteral("names%1@example.test").arg(++_emails).toStdString()},
                     {"password", "пароль-1"}};
        // An empty nickname leaves the key out of the request instead of sending an empty value.
        if (!nickname.isEmpty())
            body["username"] = nickname.toStdString();
        return _http->post("/api/auth/register", body);
    }

private Q_SLOTS:
    // Qt Test runs this once before the first test and runs none of them if it fails, so the tests
    // can use _http without checking it.
    void initTestCase() {
        QVERIFY(_server.start());
        _http = std::make_unique<Http>(_server);
    }

    void hostileNames_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::newRow("right-to-left override") << QStringLiteral("abc\u202Etxt.exe") << kControls;
        QTest::newRow("left-to-right embedding") << QStringLiteral("a\u202Ab") << kControls;
        QTest::newRow("pop formatting") << QStringLiteral("ab\u202C") << kControls;
        QTest::newRow("first strong isolate") << QStringLiteral("a\u2068b") << kControls;
        QTest::newRow("pop isolate") << QStringLiteral("ab\u2069") << kControls;
        QTest::newRow("right-to-left mark") << QStringLiteral("ab\u200F") << kControls;
        QTest::newRow("newline") << QStringLiteral("Ann\nAdmin") << kControls;
        QTest::newRow("escape") << QStringLiteral("Ann\u001B[31m") << kControls;
        QTest::newRow("C1 control") << QStringLiteral("An\u0085n") << kControls;
        QTest::newRow("tab") << QStringLiteral("Ann\tBob") << kControls;
        QTest::newRow("line separator") << QStringLiteral("Ann\u2028Bob") << kControls;
        QTest::newRow("joiner at the start") << QStringLiteral("\u200DAnn") << kJoiner;
        QTest::newRow("joiner before a space") << QStringLiteral("Ann\u200C Bob") << kJoiner;
        QTest::newRow("two joiners") << QStringLiteral("An\u200D\u200Dn") << kJoiner;
        QTest::newRow("90 marks") << withMarks(90) << kMarks;
        QTest::newRow("3 marks") << withMarks(3) << kMarks;
        QTest::newRow("2 marks") << withMarks(2) << QString();
        QTest::newRow("decomposed Vietnamese")
            << QStringLiteral("Nguye\u0302\u0303n") << QString(); // composes to one mark
        QTest::newRow("joiner inside a word") << QStringLiteral("\u0645\u200C\u06CC") << QString();
        QTest::newRow("emoji family")
            << QStringLiteral("Аня \U0001F469\u200D\U0001F467") << QString();
        // Here the joiner follows the variation selector U+FE0F, not the emoji itself, and must
        // still be accepted.
        QTest::newRow("emoji with selector")
            << QStringLiteral("\u2764\uFE0F\u200D\U0001F525") << QString();
        QTest::newRow("Arabic name") << QStringLiteral("\u0644\u064A\u0644\u0649") << QString();
    }

    // Both names are checked when registering and when changing the profile.
    void hostileNames() {
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        const Account owner = registerAccount(*_http, QStringLiteral("Хозяин"));
        QVERIFY(!owner.id.isEmpty());
        // key is the JSON field to send; what is the label the error must start with, so a refusal
        // has to name the right field.
        const struct {
            const char* key;
            const char* what;
        } fields[] = {{"name", "Имя"}, {"username", "Никнейм"}};
        for (const auto& field : fields) {
            const QString what = QString::fromUtf8(field.what);
            // Wrapped in QByteArray to compare the text; two plain char pointers would be compared
            // by address.
            const bool nickname = QByteArray(field.key) == "username";
            // The guest's nickname differs from the owner's, which must stay free below.
            const Reply registered =
                nickname ? registerWith(QStringLiteral("Гость"), text + QStringLiteral(" гость"))
                         : registerWith(text, QString());
            const Reply changed =
                _http->put("/api/users/profile", {{field.key, text.toStdString()}}, owner.token);
            for (const Reply& r : {registered, changed}) {
                if (refusal.isEmpty()) {
                    QVERIFY2(r.status == 200 || r.status == 201, qPrintable(r.error()));
                } else {
                    QCOMPARE(r.status, 400);
                    QVERIFY2(r.error().startsWith(what), qPrintable(r.error()));
                    QVERIFY2(r.error().contains(refusal), qPrintable(r.error()));
                }
            }
        }
        // After an accepted row the owner has taken text as both name and nickname. Reading them
        // back shows they are kept as sent: the decomposed Vietnamese name must not return in
        // composed form.
        if (refusal.isEmpty()) {
            const Reply me = _http->get("/api/users/me", owner.token);
            QCOMPARE(str(me.json["user"]["username"]), text);
            QCOMPARE(str(me.json["user"]["name"]), text);
        }
    }

    void existingRefusalsKeepTheirTexts() {
        const Reply empty = registerWith(QStringLiteral("   "), QString());
        QCOMPARE(empty.status, 400);
        QCOMPARE(empty.error(), QStringLiteral("Имя не может быть пустым."));
        // One character past the limit of 100.
        const Reply longName = registerWith(QString(101, QLatin1Char('a')), QString());
        QCOMPARE(longName.error(), QStringLiteral("Имя длиннее 100 символов."));
    }

    void lookAlikeNicknames_data() {
        QTest::addColumn<QString>("taken");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<bool>("refused");
        QTest::newRow("same") << QStringLiteral("polina") << QStringLiteral("polina") << true;
        QTest::newRow("letter case") << QStringLiteral("Boris") << QStringLiteral("bORIS") << true;
        QTest::newRow("Cyrillic o")
            << QStringLiteral("nikolai") << QStringLiteral("nik\u043Elai") << true;
        QTest::newRow("Cyrillic capitals")
            << QStringLiteral("MAXIM") << QStringLiteral("\u041C\u0410\u0425IM") << true;
        QTest::newRow("full-width")
            << QStringLiteral("oleg") << QStringLiteral("\uFF4F\uFF4C\uFF45\uFF47") << true;
        // hostileNames accepts a joiner between these two letters, so the clash is what must
        // refuse this one, with 409 and not 400.
        QTest::newRow("hidden joiner")
            << QStringLiteral("\u0645\u06CC") << QStringLiteral("\u0645\u200C\u06CC") << true;
        QTest::newRow("Cyrillic case") << QStringLiteral("Вася") << QStringLiteral("ВАСЯ") << true;
        QTest::newRow("double space")
            << QStringLiteral("Anna K") << QStringLiteral("Anna  K") << true;
        QTest::newRow("another name")
            << QStringLiteral("petya") << QStringLiteral("petya2") << false;
        // The words sound alike but are not spelled with look-alike letters, so both may exist.
        QTest::newRow("Cyrillic word") << QStringLiteral("Dima") << QStringLiteral("Дима") << false;
    }

    void lookAlikeNicknames() {
        QFETCH(QString, taken);
        QFETCH(QString, wanted);
        QFETCH(bool, refused);
        // One pair for registering, one for a profile change.
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        // In the row "same" the taken nicknames become "polina same 1" and "polina same 2". The
        // tag keeps rows apart on the shared server. The digit keeps an accepted sign-up from
        // taking the nickname that the profile change asks for next.
        const QString atSignUp = QStringLiteral(" %1 1").arg(tag);
        const QString atChange = QStringLiteral(" %1 2").arg(tag);
        QCOMPARE(registerWith(QStringLiteral("Первый"), taken + atSignUp).status, 201);
        QCOMPARE(registerWith(QStringLiteral("Первый"), taken + atChange).status, 201);

        const Reply second = registerWith(QStringLiteral("Второй"), wanted + atSignUp);
        // This account holds neither taken nickname, so a refusal concerns somebody else's.
        const Account other = registerAccount(*_http, QStringLiteral("Третий"));
        const Reply changed = _http->put(
            "/api/users/profile", {{"username", (wanted + atChange).toStdString()}}, other.token);
        for (const Reply& r : {second, changed}) {
            if (refused) {
                QCOMPARE(r.status, 409);
                QVERIFY2(r.error().contains(QStringLiteral("никнейм")), qPrintable(r.error()));
            } else {
                QVERIFY2(r.status == 200 || r.status == 201, qPrintable(r.error()));
            }
        }
    }

    // One's own nickname in another letter case is not someone else's.
    void ownNicknameMayChangeCase() {
        const Reply r = registerWith(QStringLiteral("Свой"), QStringLiteral("samuel"));
        QCOMPARE(r.status, 201);
        const QByteArray token = QByteArray::fromStdString(r.json["token"].get<std::string>());
        const Reply changed = _http->put("/api/users/profile", {{"username", "Samuel"}}, token);
        QCOMPARE(changed.status, 200);
        // Compared with case, so a server that answered 200 but kept "samuel" would fail.
        QCOMPARE(str(changed.json["user"]["username"]), QStringLiteral("Samuel"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestNames)
#include "tst_names.moc"
