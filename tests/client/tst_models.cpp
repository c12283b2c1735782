/*
 * Checks how UserModel and MessageModel are built from the service's JSON. The tables pair a body
 * with the fields expected from it, and the test slots parse the body, call fromCloudflare() and
 * compare field by field. For the text fields a missing key and a null both give the default,
 * while a value of the wrong type is refused with std::runtime_error. Separate tables hold the
 * refused bodies, and the edited and reply_text keys follow looser rules of their own, spelled out
 * in the message rows.
 */
#include "models/message_model.h"
#include "models/user_model.h"

#include <QTest>
#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

// Text that is not valid JSON makes nlohmann throw its own exception type, which does not derive
// from std::runtime_error. The rows for malformed input must therefore be valid JSON with wrong
// contents, or they would not test the models at all.
Json parse(const char* text) {
    return Json::parse(text);
}

// An absent optional is written as an invalid QVariant in the tables.
QVariant toVariant(const std::optional<QString>& value) {
    // Keeps an absent value apart from an empty string: the first becomes an invalid QVariant, the
    // second a valid one holding "".
    return value ? QVariant(*value) : QVariant();
}

} // namespace

class TestModels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The columns username, avatarUrl and status are QVariant because the model holds them as
    // optionals; the other fields are plain strings with a default.
    void user_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("username");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QVariant>("avatarUrl");
        QTest::addColumn<QVariant>("status");
        QTest::addColumn<QString>("displayName");

        const QVariant none;
        // Without a name the model falls back on the word "Пользователь", and the display name
        // follows it because there is no username either.
        QTest::newRow("empty object")
            << QByteArray("{}") << ""
            << "Пользователь" << none << "" << none << none << "Пользователь";
        // With both names present, the display name is the username and not the name. The
        // created_at key is accepted and has no field to compare.
        QTest::newRow("all keys")
            << QByteArray(R"({"id":"u1","name":"ivan","username":"Ваня","email":"i@x.ru",)"
                          R"("avatar_url":"data:image/jpeg;base64,AA==","status":"тут",)"
                          R"("created_at":123})")
            << "u1"
            << "ivan" << QVariant("Ваня") << "i@x.ru" << QVariant("data:image/jpeg;base64,AA==")
            << QVariant("тут") << "Ваня";
        // Null must behave exactly like a missing key, so the expected values repeat those of the
        // empty object.
        QTest::newRow("nulls take defaults")
            << QByteArray(R"({"id":null,"name":null,"username":null,"email":null,)"
                          R"("avatar_url":null,"status":null})")
            << ""
            << "Пользователь" << none << "" << none << none << "Пользователь";
        QTest::newRow("null username shows name")
            << QByteArray(R"({"id":"u2","name":"petr","username":null})") << "u2"
            << "petr" << none << "" << none << none << "petr";
        // An empty username is still a username: the display name becomes empty and does not fall
        // back on "petr". Only null or a missing key brings the name back.
        QTest::newRow("empty username shows empty")
            << QByteArray(R"({"id":"u3","name":"petr","username":""})") << "u3"
            << "petr" << QVariant("") << "" << none << none << "";
        QTest::newRow("unknown keys ignored")
            << QByteArray(R"({"id":"u4","extra":[1,2],"friends":{"a":1}})") << "u4"
            << "Пользователь" << none << "" << none << none << "Пользователь";
    }
    void user() {
        QFETCH(QByteArray, json);
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QVariant, username);
        QFETCH(QString, email);
        QFETCH(QVariant, avatarUrl);
        QFETCH(QVariant, status);
        QFETCH(QString, displayName);

        // Parsing sits outside any try block, so an exception from a row of this table ends the
        // test as a failure.
        const UserModel user = UserModel::fromCloudflare(parse(json.constData()));
        QCOMPARE(user.id, id);
        QCOMPARE(user.name, name);
        QCOMPARE(toVariant(user.username), username);
        QCOMPARE(user.email, email);
        QCOMPARE(toVariant(user.avatarUrl), avatarUrl);
        QCOMPARE(toVariant(user.status), status);
        QCOMPARE(user.displayName(), displayName);
    }

    // Each field is given a value of the wrong type, one at a time. Nothing is converted: the
    // number 42 does not become the id "42".
    void userMalformed_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("numeric id") << QByteArray(R"({"id":42})");
        QTest::newRow("numeric name") << QByteArray(R"({"name":1})");
        QTest::newRow("boolean email") << QByteArray(R"({"email":false})");
        QTest::newRow("numeric username") << QByteArray(R"({"username":7})");
        QTest::newRow("object avatar") << QByteArray(R"({"avatar_url":{}})");
        QTest::newRow("array status") << QByteArray(R"({"status":["x"]})");
        // The top level must be an object. This array holds the right words and is still refused.
        QTest::newRow("not an object") << QByteArray(R"(["id","u1"])");
        QTest::newRow("string instead of object") << QByteArray(R"("u1")");
    }
    void userMalformed() {
        QFETCH(QByteArray, json);
        // Passes only for std::runtime_error or a type derived from it. An exception of the JSON
        // library that escaped from the model would fail the row, so the model has to report a
        // wrong type in its own way.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 UserModel::fromCloudflare(parse(json.constData())));
    }

    void message_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("senderId");
        QTest::addColumn<QString>("senderName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("createdAtMs"); // -1: about now
        QTest::addColumn<QVariant>("replyUser");
        QTest::addColumn<QString>("replyText");
        QTest::addColumn<bool>("edited");

        const QVariant none;
        // Stands for "no fixed time" in the table; message() then compares with the clock. A real
        // created_at of -1 can therefore not be tested here.
        const qint64 now = -1;
        QTest::newRow("empty object") << QByteArray("{}") << ""
                                      << ""
                                      << ""
                                      << "" << now << none << "" << false;
        QTest::newRow("all keys")
            << QByteArray(
                   R"({"id":"m1","sender_id":"u1","sender_name":"Иван","text":"Привет",)"
                   R"("created_at":1700000000123,"reply_to":"Пётр","reply_text":"Как дела?",)"
                   R"("edited":1})")
            << "m1"
            << "u1"
            << "Иван"
            << "Привет" << qint64(1700000000123) << QVariant("Пётр") << "Как дела?" << true;
        QTest::newRow("nulls") << QByteArray(R"({"id":null,"sender_id":null,"sender_name":null,)"
                                             R"("text":null,"created_at":null,"reply_to":null,)"
                                             R"("reply_text":null,"edited":null})")
                               << ""
                               << ""
                               << ""
                               << "" << now << none << "" << false;
        // Zero is a real moment and must not be taken for a missing value, which would give the
        // current time.
        QTest::newRow("epoch") << QByteArray(R"({"created_at":0})") << ""
                               << ""
                               << ""
                               << "" << qint64(0) << none << "" << false;
        // The number is taken as milliseconds whatever its size. 1700000000 ms are about 19.7
        // days, so the message lands on 20 January 1970 and is not scaled up as if it were
        // seconds.
        QTest::newRow("seconds land in january 1970")
            << QByteArray(R"({"created_at":1700000000})") << ""
            << ""
            << ""
            << "" << qint64(1700000000) << none << "" << false;
        // Times before 1970 are allowed; this one is exactly a day before the epoch.
        QTest::newRow("negative") << QByteArray(R"({"created_at":-86400000})") << ""
                                  << ""
                                  << ""
                                  << "" << qint64(-86400000) << none << "" << false;
        // The limit is 100,000,000 days on either side of the epoch, and the limit itself is still
        // accepted. One millisecond more is refused in messageMalformed_data().
        QTest::newRow("upper bound") << QByteArray(R"({"created_at":8640000000000000})") << ""
                                     << ""
                                     << ""
                                     << "" << qint64(8640000000000000) << none << "" << false;
        QTest::newRow("lower bound") << QByteArray(R"({"created_at":-8640000000000000})") << ""
                                     << ""
                                     << ""
                                     << "" << qint64(-8640000000000000) << none << "" << false;
        // An empty reply_to counts as no reply at all, so the quoted text is dropped along with
        // it.
        QTest::newRow("empty reply_to gives no reply")
            << QByteArray(R"({"reply_to":"","reply_text":"цитата"})") << ""
            << ""
            << ""
            << "" << now << none << "" << false;
        // A reply needs only the name; the quoted text then stays empty.
        QTest::newRow("reply without text") << QByteArray(R"({"reply_to":"Анна"})") << ""
                                            << ""
                                            << ""
                                            << "" << now << QVariant("Анна") << "" << false;
        // Whatever the service holds as the quoted text, the quote shows its text form.
        QTest::newRow("numeric reply_text")
            << QByteArray(R"({"reply_to":"Анна","reply_text":3})") << ""
            << ""
            << ""
            << "" << now << QVariant("Анна") << "3" << false;
        // An object is shown as compact JSON, without added spaces.
        QTest::newRow("object reply_text")
            << QByteArray(R"({"reply_to":"Анна","reply_text":{"a":[true,1.5]}})") << ""
            << ""
            << ""
            << "" << now << QVariant("Анна") << R"({"a":[true,1.5]})" << false;
        QTest::newRow("reply text without reply_to ignored")
            << QByteArray(R"({"reply_text":"цитата"})") << ""
            << ""
            << ""
            << "" << now << none << "" << false;
        // The quoted text is looked at only when there is a reply, so its type does not matter
        // here.
        QTest::newRow("reply text of another type ignored without reply")
            << QByteArray(R"({"reply_to":null,"reply_text":5})") << ""
            << ""
            << ""
            << "" << now << none << "" << false;
        // The number is compared by value, so 1.0 counts as 1 although JSON stores it as a
        // floating-point number.
        QTest::newRow("edited 1.0") << QByteArray(R"({"edited":1.0})") << ""
                                    << ""
                                    << ""
                                    << "" << now << none << "" << true;
        // Only a number equal to one means edited. The rows from here on hold true, 0, 2, "1" and
        // 1.5: each gives false, and none is refused, unlike a wrong type in the text fields.
        QTest::newRow("edited true") << QByteArray(R"({"edited":true})") << ""
                                     << ""
                                     << ""
                                     << "" << now << none << "" << false;
        QTest::newRow("edited 0") << QByteArray(R"({"edited":0})") << ""
                                  << ""
                                  << ""
                                  << "" << now << none << "" << false;
        QTest::newRow("edited 2") << QByteArray(R"({"edited":2})") << ""
                                  << ""
                                  << ""
                                  << "" << now << none << "" << false;
        QTest::newRow("edited text") << QByteArray(R"({"edited":"1"})") << ""
                                     << ""
                                     << ""
                                     << "" << now << none << "" << false;
        // Rounding down to a whole number before comparing would turn this into 1 and mark the
        // message as edited.
        QTest::newRow("edited 1.5") << QByteArray(R"({"edited":1.5})") << ""
                                    << ""
                                    << ""
                                    << "" << now << none << "" << false;
    }
    void message() {
        QFETCH(QByteArray, json);
        QFETCH(QString, id);
        QFETCH(QString, senderId);
        QFETCH(QString, senderName);
        QFETCH(QString, text);
        QFETCH(qint64, createdAtMs);
        QFETCH(QVariant, replyUser);
        QFETCH(QString, replyText);
        QFETCH(bool, edited);

        // The clock is read before and after the call, so a time filled in by the model must lie
        // between the two, however slow the machine is.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const MessageModel message = MessageModel::fromCloudflare(parse(json.constData()));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        QCOMPARE(message.id, id);
        QCOMPARE(message.senderId, senderId);
        QCOMPARE(message.senderName, senderName);
        QCOMPARE(message.text, text);
        if (createdAtMs == -1)
            QVERIFY(message.createdAt >= before && message.createdAt <= after);
        else
            QCOMPARE(message.createdAt, createdAtMs);
        // The reply is a pointer that is null when there is none. Comparing its presence with the
        // validity of the column catches both a missing and an unwanted reply.
        QCOMPARE(message.replyTo != nullptr, replyUser.isValid());
        // Rows without a reply have nothing to dereference, and the check above has already
        // settled whether that was expected.
        if (message.replyTo) {
            QCOMPARE(message.replyTo->user, replyUser.toString());
            QCOMPARE(message.replyTo->text, replyText);
        }
        QCOMPARE(message.edited, edited);
    }

    void epochIsMidnightUtcInLocalTime() {
        const MessageModel message = MessageModel::fromCloudflare(parse(R"({"created_at":0})"));
        // Both sides are given in UTC, so the result does not depend on the time zone of the
        // machine.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(message.createdAt, Qt::UTC),
                 QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
        const MessageModel seconds =
            MessageModel::fromCloudflare(parse(R"({"created_at":1700000000})"));
        const QDate day = QDateTime::fromMSecsSinceEpoch(seconds.createdAt, Qt::UTC).date();
        QCOMPARE(day.year(), 1970);
        QCOMPARE(day.month(), 1);
    }

    void messageMalformed_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("numeric id") << QByteArray(R"({"id":1})");
        QTest::newRow("numeric sender_id") << QByteArray(R"({"sender_id":17})");
        QTest::newRow("boolean sender_name") << QByteArray(R"({"sender_name":true})");
        QTest::newRow("array text") << QByteArray(R"({"text":["a"]})");
        // Digits inside a string are not converted, even when they would make a valid time.
        QTest::newRow("created_at as text") << QByteArray(R"({"created_at":"1700000000000"})");
        // The value is a whole number, 1000, but its notation makes it floating-point and
        // created_at accepts only integers. The edited field is more lenient and takes 1.0.
        QTest::newRow("created_at as float") << QByteArray(R"({"created_at":1.0e3})");
        QTest::newRow("created_at fractional") << QByteArray(R"({"created_at":1700000000000.5})");
        QTest::newRow("created_at boolean") << QByteArray(R"({"created_at":true})");
        QTest::newRow("created_at above range") << QByteArray(R"({"created_at":8640000000000001})");
        QTest::newRow("created_at below range")
            << QByteArray(R"({"created_at":-8640000000000001})");
        // This is the largest unsigned 64-bit number. Converted to a signed type before the range
        // check it would become -1, a valid time, so the check has to come before the conversion.
        QTest::newRow("created_at beyond int64")
            << QByteArray(R"({"created_at":18446744073709551615})");
        // Unlike reply_text, the name in reply_to must be a string; a number there refuses the
        // whole message.
        QTest::newRow("numeric reply_to") << QByteArray(R"({"reply_to":3,"reply_text":"x"})");
        QTest::newRow("not an object") << QByteArray("[]");
        // A null in place of the whole message is refused, although a null inside it only selects
        // a default.
        QTest::newRow("null") << QByteArray("null");
    }
    void messageMalformed() {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 MessageModel::fromCloudflare(parse(json.constData())));
    }

    void failureHasTextDescription() {
        try {
            UserModel::fromCloudflare(parse(R"({"id":42})"));
            // Reached only when the bad id was accepted without an exception.
            QFAIL("expected a failure");
        } catch (const std::runtime_error& error) {
            // The description must name the offending key, so that a failure can be traced to a
            // field. The rest of the wording is left open.
            QVERIFY(QString::fromUtf8(error.what()).contains(QLatin1String("id")));
        }
    }

    void directConstruction() {
        const qint64 at = 5000;
        // Values are given by position, so this also pins the order: id, sender id, sender name,
        // text, time, reply, edited. Adding or moving a field in front of the last one breaks this
        // line.
        const MessageModel edited{"m1", "u1", "Иван", "новый текст", at, nullptr, true};
        QCOMPARE(edited.text, QString("новый текст"));
        QVERIFY(!edited.replyTo);
        QVERIFY(edited.edited);
    }
};

// The models need no window, so the test runs with a QCoreApplication and without a display.
QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
