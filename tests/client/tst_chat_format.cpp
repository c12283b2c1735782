/*
 * Checks the texts and grouping rules of a conversation and the local clock beneath them. The
 * chat_format functions get "today" and both times as arguments, so their tables use fixed dates.
 * The last test switches the whole process to another time zone and compares local_time with Qt at
 * thousands of instants, so it must put the zone back before it can fail.
 */
#include "utils/chat_format.h"
#include "utils/local_time.h"

#include <QTest>
#include <ctime>

class TestChatFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dateSeparator_data() {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("expected");
        const QDate today(2024, 3, 12);
        QTest::newRow("today") << today << today << "Сегодня";
        QTest::newRow("yesterday") << QDate(2024, 3, 11) << today << "Вчера";
        QTest::newRow("yesterday over new year")
            << QDate(2023, 12, 31) << QDate(2024, 1, 1) << "Вчера";
        QTest::newRow("two days ago") << QDate(2024, 3, 10) << today << "10 марта 2024";
        QTest::newRow("genitive month, no leading zero")
            << QDate(2024, 3, 5) << today << "5 марта 2024";
        QTest::newRow("another year") << QDate(2021, 5, 1) << today << "1 мая 2021";
        // Only today and the day before it have words of their own; a day ahead is written out
        // like any older one.
        QTest::newRow("tomorrow is a date") << QDate(2024, 3, 13) << today << "13 марта 2024";
        // A spring-forward night is 23 hours long; the day before is still yesterday.
        QTest::newRow("after clock change") << QDate(2024, 3, 30) << QDate(2024, 3, 31) << "Вчера";
    }
    void dateSeparator() {
        QFETCH(QDate, day);
        QFETCH(QDate, today);
        QFETCH(QString, expected);
        QCOMPARE(chat_format::dateSeparator(day, today), expected);
    }

    void opensGroup_data() {
        QTest::addColumn<QString>("previousSender");
        QTest::addColumn<qint64>("gapMs");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("opens");
        const qint64 minute = 60000;
        QTest::newRow("same sender at once") << "a" << qint64(0) << "a" << false;
        QTest::newRow("5 min 30 s") << "a" << 5 * minute + 30000 << "a" << false;
        // The limit is six full minutes: a gap of 359999 ms stays in the group and 360000 ms opens
        // a new one.
        QTest::newRow("5 min 59.999 s") << "a" << 6 * minute - 1 << "a" << false;
        QTest::newRow("6 min") << "a" << 6 * minute << "a" << true;
        QTest::newRow("other sender") << "a" << qint64(1000) << "b" << true;
    }
    void opensGroup() {
        QFETCH(QString, previousSender);
        QFETCH(qint64, gapMs);
        QFETCH(QString, sender);
        QFETCH(bool, opens);
        const qint64 start = 1'700'000'000'000;
        QCOMPARE(chat_format::opensGroup(previousSender, start, sender, start + gapMs), opens);
    }

    void messageTime() {
        const auto at = [](QTime time) {
            // Built in the machine's own zone, so the expected texts hold wherever the test runs.
            return QDateTime(QDate(2024, 3, 5), time).toMSecsSinceEpoch();
        };
        QCOMPARE(chat_format::messageTime(at(QTime(9, 5))), "09:05");
        // Seconds are cut off, not rounded: 23:59:59 must not turn into 00:00.
        QCOMPARE(chat_format::messageTime(at(QTime(23, 59, 59))), "23:59");
    }

    // The cached offset must give what the C library gives, across clock changes both
    // ways, before 1970 and far ahead, in zones east and west of Greenwich.
    void localTimeMatchesTheSystemZone_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
        QTest::newRow("Sao Paulo") << QByteArray("America/Sao_Paulo");
        QTest::newRow("UTC") << QByteArray("UTC");
    }
    void localTimeMatchesTheSystemZone() {
        QFETCH(QByteArray, zone);
        const QByteArray saved = qgetenv("TZ");
        qputenv("TZ", zone);
        // The C library reads TZ again on tzset, and local_time drops its cached offset on reset.
        // Without both calls the comparison would still use the previous zone.
        tzset();
        local_time::reset();
        QStringList wrong;
        // Every 37 minutes over two years around 2024, and a few far instants.
        QList<qint64> instants;
        const qint64 start = QDateTime(QDate(2023, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        // 37 minutes do not divide an hour, so the samples drift through its minutes and fall at
        // varied distances from the clock changes. Two years give about 28,500 of them.
        for (qint64 ms = start; ms < start + 2 * 366 * 86'400'000LL; ms += 37 * 60'000)
            instants << ms;
        // Negative instants catch division that rounds towards zero: -1 belongs to the last
        // millisecond of 1969, not to 1970. The last two values are the starts of 2100 and 1900 in
        // UTC.
        instants << 0 << -1 << -86'400'001 << 4'102'444'800'000 << -2'208'988'800'000;
        for (const qint64 ms : instants) {
            const QDateTime expected = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
            if (local_time::date(ms) != expected.date() || local_time::time(ms) != expected.time())
                wrong << QString::number(ms);
            // Six wrong instants are enough for a useful message, since a wrong offset would
            // otherwise list thousands.
            if (wrong.size() > 5)
                break;
        }
        // A variable that was not set is removed again, because setting it to an empty string is a
        // different state from having none.
        if (saved.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved);
        tzset();
        local_time::reset();
        // The verdict comes after the zone is restored: a failing QVERIFY2 returns at once and
        // would leave the rest of the process in the foreign zone.
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(' ')));
    }
};

QTEST_GUILESS_MAIN(TestChatFormat)
#include "tst_chat_format.moc"
