// Avatars stored once and served from an address of the service: the lists of users
// carry that address, never the picture; only pictures, told by their content, are taken.

#include "support/raw_http.h"
#include "support/server_harness.h"
#include "support/stored_database.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace harness;

namespace {

// A 1×1 PNG, and the first bytes of a GIF.
const QByteArray kPng = QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUl"
                                               "EQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
// The length is given because the literal holds zero bytes: 6 for "GIF89a", 7 more and the ";"
// make 14. Without it the array would end at the first zero, after 7 bytes.
const QByteArray kGif = QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);

// The label goes in unchecked against the bytes, so a test can make the two disagree.
QString dataUrl(const QByteArray& label, const QByteArray& bytes) {
    return QString::fromLatin1("data:" + label + ";base64," + bytes.toBase64());
}

} // namespace

// The slots share one server and its in-memory database, so each test registers accounts of its
// own. The last one runs separate servers, because it needs data that survives a stop.
class TestAvatars : public QObject {
    Q_OBJECT

private:
    ServerProcess _server{{QStringLiteral("--db"), QStringLiteral(":memory:")}};
    // Null until initTestCase has started the server; Qt Test runs no test function if that one
    // fails.
    std::unique_ptr<Http> _http;

    // A null QString is sent as an empty JSON string, not as JSON null; that is how the removal
    // below is asked for.
    Reply setAvatar(const Account& who, const QString& value) {
        return _http->put("/api/users/profile", {{"avatar_url", value.toStdString()}}, who.token);
    }
    QString avatarOf(const Account& who) {
        return str(_http->get("/api/users/me", who.token).json["user"]["avatar_url"]);
    }
    QByteArray pathOf(const QString& address) {
        return address.mid(_server.origin().size()).toLatin1();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_server.start());
        _http = std::make_unique<Http>(_server);
    }

    void uploadedAvatarIsServedFromItsAddress() {
        const Account ann = registerAccount(*_http, QStringLiteral("Анна"));
        const Account bob = registerAccount(*_http, QStringLiteral("Борис"));
        const Reply set = setAvatar(ann, dataUrl("image/png", kPng));
        QCOMPARE(set.status, 200);
        const QString address = str(set.json["user"]["avatar_url"]);
        // The origin is escaped because its dots would otherwise match any character.
        const QRegularExpression form(QRegularExpression::escape(_server.origin()) +
                                      "/api/avatars/" + ann.id + "\\?v=[0-9a-f]{16}$");
        QVERIFY2(form.match(address).hasMatch(), qPrintable(address));
        QCOMPARE(avatarOf(ann), address);

        // Others' lists carry the address, not the picture.
        const Reply list = _http->get("/api/users", bob.token);
        QVERIFY(!list.raw.contains("data:"));
        // Without this check, a list that left Анна or her avatar out would pass the one above.
        QVERIFY(list.raw.contains(address.toUtf8()));

        // No token needed: picture loaders send none.
        const RawReply picture =
            rawExchange(_server.port(), "GET " + pathOf(address) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(picture.status, 200);
        QCOMPARE(picture.body, kPng);
        QCOMPARE(picture.header("content-type"), QByteArray("image/png"));
        QCOMPARE(picture.header("x-content-type-options"), QByteArray("nosniff"));
        // 31536000 seconds is 365 days. A cache may show its copy that long without asking, so a
        // changed picture has to come under a changed address, as checked further down.
        QVERIFY(picture.header("cache-control").contains("max-age=31536000"));
        const QByteArray tag = picture.header("etag");
        QVERIFY(!tag.isEmpty());
        const RawReply again = rawExchange(
            _server.port(), "GET " + pathOf(address) +
                                " HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + tag + "\r\n\r\n");
        QCOMPARE(again.status, 304);
        QVERIFY(again.body.isEmpty());

        // The address handed out, sent back, changes nothing; a new picture gets a new one.
        QCOMPARE(setAvatar(ann, address).status, 200);
        QCOMPARE(avatarOf(ann), address);
        // GIF bytes under a PNG label: the content type served afterwards shows which of the two
        // the server went by.
        QCOMPARE(setAvatar(ann, dataUrl("image/png", kGif)).status, 200);
        const QString second = avatarOf(ann);
        QVERIFY(second != address);
        // Told by the content, not by the label.
        const RawReply gif =
            rawExchange(_server.port(), "GET " + pathOf(second) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(gif.header("content-type"), QByteArray("image/gif"));
        QCOMPARE(gif.body, kGif);

        // An empty value removes it.
        QCOMPARE(setAvatar(ann, QString()).status, 200);
        QVERIFY(_http->get("/api/users/me", ann.token).json["user"]["avatar_url"].is_null());
        // Removal ends the old address too, not just the field in the profile.
        QCOMPARE(_http->get(pathOf(second)).status, 404);
    }

    void onlyPicturesAreTaken_data() {
        QTest::addColumn<QString>("value");
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)"
                               "</script></svg>";
        QTest::newRow("svg") << dataUrl("image/svg+xml", svg);
        QTest::newRow("svg labelled png") << dataUrl("image/png", svg);
        QTest::newRow("script") << dataUrl("text/html", "<script>alert(1)</script>");
        QTest::newRow("not base64") << QStringLiteral("data:image/png,%89PNG");
        // "*" is outside the base64 alphabet. A decoder that skipped it would read "iVBORw0", the
        // same start as kPng, and could take this for a PNG.
        QTest::newRow("broken base64") << QStringLiteral("data:image/png;base64,iVBOR*w0");
        QTest::newRow("another host") << QStringLiteral("https://pictures.example/a.png");
        // The path looks like one of the service's own, so only comparing the whole origin, port
        // included, tells it apart.
        QTest::newRow("another port") << QStringLiteral("http://127.0.0.1:1/api/avatars/x");
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)");
        QTest::newRow("local file") << QStringLiteral("file:///etc/passwd");
    }
    void onlyPicturesAreTaken() {
        QFETCH(QString, value);
        // Qt Test calls this function once per row; the statics register the account and set its
        // JPEG on the first call only. Each row thus starts with an avatar in place, and a refusal
        // that cleared it would show.
        static const Account cat = registerAccount(*_http, QStringLiteral("Катя"));
        static const bool first =
            setAvatar(cat, dataUrl("image/jpeg", "\xff\xd8\xff\xe0xx")).status == 200;
        QVERIFY(first);
        const QString before = avatarOf(cat);
        const Reply r = setAvatar(cat, value);
        QCOMPARE(r.status, 400);
        QVERIFY(!r.error().isEmpty());
        QCOMPARE(avatarOf(cat), before);
    }

    // A database of an earlier version kept the pictures inside the user records.
    void storedPicturesMoveToTheirAddressOnce() {
        // Not given ":memory:", since the data must outlast this process: it is edited while the
        // server is stopped, then opened by a second one.
        ServerProcess first;
        QVERIFY(first.start());
        Http http(first);
        const Account dan = registerAccount(http, QStringLiteral("Даня"));
        const Account eva = registerAccount(http, QStringLiteral("Ева"));
        first.stop();
        {
            // The inner scope destroys the query and the connection handle before removeDatabase,
            // which otherwise warns that the connection is still in use.
            QSqlDatabase sql = openStoredDatabase(first, QStringLiteral("old"));
            QVERIFY(sql.isOpen());
            QSqlQuery set(sql);
            QVERIFY(set.prepare(QStringLiteral("UPDATE users SET avatar_url = ? WHERE id = ?")));
            // One picture an upload would accept and one it would refuse: the first must move to
            // an address, the second must come out as null.
            for (const auto& [who, value] :
                 {std::pair{dan.id, dataUrl("image/png", kPng)},
                  std::pair{eva.id, dataUrl("image/svg+xml", "<svg/>")}}) {
                // Values bind in the order of the placeholders, avatar first, then id. Swapped,
                // the UPDATE would match no user and still succeed.
                set.addBindValue(value);
                set.addBindValue(who);
                QVERIFY(set.exec());
            }
            sql.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("old"));

        ServerProcess again(first.databaseArguments());
        QVERIFY(again.start());
        Http reader(again);
        // The token was issued by the first process, so this also relies on sessions being kept in
        // the database.
        const Json users = reader.get("/api/users", dan.token).json["users"];
        QVERIFY(!QByteArray::fromStdString(users.dump()).contains("data:"));
        const QString address =
            str(reader.get("/api/users/me", dan.token).json["user"]["avatar_url"]);
        // The address must carry the origin of the server now running, not that of the one where
        // the account was made.
        QVERIFY2(address.startsWith(again.origin() + "/api/avatars/"), qPrintable(address));
        QCOMPARE(reader.get(address.mid(again.origin().size()).toLatin1()).raw, kPng);
        QVERIFY(reader.get("/api/users/me", eva.token).json["user"]["avatar_url"].is_null());
    }
};

// Needs no display, as it sets up a QCoreApplication. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestAvatars)
#include "tst_avatars.moc"
