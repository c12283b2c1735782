/*
 * Checks formatByteSize against a table of byte counts and the Russian text expected for each.
 */
#include "utils/byte_size.h"

#include <QTest>

class TestByteSize : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formatted_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << QStringLiteral("0 Б");
        QTest::newRow("bytes") << qint64(1023) << QStringLiteral("1023 Б");
        QTest::newRow("one kibibyte") << qint64(1024) << QStringLiteral("1,0 КБ");
        QTest::newRow("a comma") << qint64(1536) << QStringLiteral("1,5 КБ");
        // 1048566 bytes are 1023.99 КБ, which one decimal would round to 1024,0, so the next unit
        // is taken.
        QTest::newRow("no 1024,0 КБ") << qint64(1024 * 1024 - 10) << QStringLiteral("1,0 МБ");
        QTest::newRow("megabytes") << qint64(12.34 * 1024 * 1024) << QStringLiteral("12,3 МБ");
        QTest::newRow("gigabytes") << qint64(3) * 1024 * 1024 * 1024 << QStringLiteral("3,0 ГБ");
        // No unit follows ГБ, so the number grows instead, with a no-break space between its
        // thousands.
        QTest::newRow("the largest unit stays")
            << qint64(2048) * 1024 * 1024 * 1024 << QStringLiteral("2\u00a0048,0 ГБ");
        // A negative count is shown as zero bytes, without a minus sign.
        QTest::newRow("negative reads as none") << qint64(-1) << QStringLiteral("0 Б");
    }
    void formatted() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatByteSize(bytes), text);
    }
};

QTEST_APPLESS_MAIN(TestByteSize)
#include "tst_byte_size.moc"
