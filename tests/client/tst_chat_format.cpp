#include "utils/chat_format.h"

#include <QTest>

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
        QCOMPARE(chat_format::messageTime(QDateTime(QDate(2024, 3, 5), QTime(9, 5))), "09:05");
        QCOMPARE(chat_format::messageTime(QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59))),
                 "23:59");
    }
};

QTEST_GUILESS_MAIN(TestChatFormat)
#include "tst_chat_format.moc"
