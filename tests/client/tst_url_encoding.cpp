/*
 * Pins down the exact output of four URL encoders: one for a query value, one for a whole query,
 * one for a form body and one for a path segment. Qt Test pairs each slot with its `_data` slot
 * and runs it once per row, fetching the columns by name, so a case is added as a row alone. The
 * encoders differ on purpose over spaces, empty values and punctuation, and rows that look alike
 * in two tables must not be merged.
 */
#include "utils/url_encoding.h"

#include <QTest>

using Items = QList<QPair<QString, QString>>;

class TestUrlEncoding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void queryComponent_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("letters and digits") << "abcXYZ019"
                                            << "abcXYZ019";
        // A query component leaves all of these marks alone, while encodePathSegment escapes five
        // of them, as its "sub-delims" row shows.
        QTest::newRow("kept marks") << "-_.!~*'()"
                                    << "-_.!~*'()";
        QTest::newRow("space") << "a b"
                               << "a+b";
        // Escapes work on UTF-8 bytes, not characters: "И" is the two bytes D0 98, so four letters
        // give eight escapes.
        QTest::newRow("cyrillic") << "Иван"
                                  << "%D0%98%D0%B2%D0%B0%D0%BD";
        // A literal plus has to become %2B, because a bare + already stands for a space here.
        QTest::newRow("data url marks") << ":/;,+"
                                        << "%3A%2F%3B%2C%2B";
        QTest::newRow("delimiters") << "&=?#%"
                                    << "%26%3D%3F%23%25";
        // This character takes two UTF-16 units in a QString. They must be joined into one
        // four-byte UTF-8 sequence, not encoded separately.
        QTest::newRow("emoji") << QString::fromUtf8("\xF0\x9F\x98\x80") << "%F0%9F%98%80";
        QTest::newRow("empty") << ""
                               << "";
    }
    void queryComponent() {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(encodeQueryComponent(text), encoded);
    }

    void query_data() {
        QTest::addColumn<Items>("items");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("one") << Items{{"q", "Анна Ли"}}
                             << "q=%D0%90%D0%BD%D0%BD%D0%B0+%D0%9B%D0%B8";
        QTest::newRow("order kept") << Items{{"chat_id", "a_b"}, {"chat_type", "private"}}
                                    << "chat_id=a_b&chat_type=private";
        // With an empty value the query form drops the equals sign too; encodeForm keeps it.
        QTest::newRow("empty value is key alone") << Items{{"q", ""}, {"x", "1"}} << "q&x=1";
        QTest::newRow("key encoded") << Items{{"a b", "c"}} << "a+b=c";
    }
    void query() {
        // QFETCH is a macro, so the comma inside the pair type would split its arguments; the
        // Items alias avoids that.
        QFETCH(Items, items);
        QFETCH(QString, encoded);
        QCOMPARE(encodeQuery(items), encoded);
    }

    void form_data() {
        QTest::addColumn<Items>("fields");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("space") << Items{{"status", "a b"}} << "status=a+b";
        QTest::newRow("empty value keeps =") << Items{{"status", ""}} << "status=";
        // The + and = of base64 must be escaped: a bare + would be read back as a space and change
        // the data.
        QTest::newRow("data url") << Items{{"avatar_url", "data:image/jpeg;base64,/9j+AA=="}}
                                  << "avatar_url=data%3Aimage%2Fjpeg%3Bbase64%2C%2F9j%2BAA%3D%3D";
        QTest::newRow("two") << Items{{"a", "1"}, {"b", "2"}} << "a=1&b=2";
    }
    void form() {
        QFETCH(Items, fields);
        QFETCH(QString, encoded);
        QCOMPARE(encodeForm(fields), encoded);
    }

    void pathSegment_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("ordinary id") << "u_1a2B-3.c~"
                                     << "u_1a2B-3.c~";
        QTest::newRow("uuid") << "3f2c9a1e-77b0-4d6e-9a51-0c1f2e3d4b5a"
                              << "3f2c9a1e-77b0-4d6e-9a51-0c1f2e3d4b5a";
        // The slash is escaped so that the text stays one segment; the dots stay, since they are
        // only part of it.
        QTest::newRow("slash") << "../admin"
                               << "..%2Fadmin";
        QTest::newRow("query and fragment") << "a?b#c"
                                            << "a%3Fb%23c";
        QTest::newRow("space is not plus") << "a b+c"
                                           << "a%20b%2Bc";
        // Dots are escaped only when they make up the whole segment, as here and in the next row;
        // "u_1a2B-3.c~" keeps its dot.
        QTest::newRow("dot segment") << "."
                                     << "%2E";
        QTest::newRow("dot dot segment") << ".."
                                         << "%2E%2E";
        QTest::newRow("sub-delims") << "!*'()"
                                    << "%21%2A%27%28%29";
        QTest::newRow("cyrillic") << "я"
                                  << "%D1%8F";
    }
    void pathSegment() {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(encodePathSegment(text), encoded);
    }
};

QTEST_GUILESS_MAIN(TestUrlEncoding)
#include "tst_url_encoding.moc"
