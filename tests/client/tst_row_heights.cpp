// The rows' heights and where each row begins, kept up to date through small changes.
#include "screens/chat/row_heights.h"

#include <QTest>

namespace {

// Every row's top and the whole height, worked out from the heights alone.
QList<int> tops(const RowHeights& rows) {
    // The loop includes count() itself, so the list has one entry more than there are rows and
    // ends with the total height.
    QList<int> out;
    for (int row = 0; row <= rows.count(); ++row)
        out << rows.top(row);
    return out;
}

// Starts from 0 and adds each height to the last sum, so heights 3, 3 give 0, 3, 6, the same shape
// as tops().
QList<int> expectedTops(const QList<int>& heights) {
    QList<int> out{0};
    for (int h : heights)
        out << out.last() + h;
    return out;
}

} // namespace

class TestRowHeights : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyHasNoRows() {
        RowHeights rows;
        QCOMPARE(rows.count(), 0);
        QCOMPARE(rows.total(), 0);
        QCOMPARE(rows.rowAt(0), -1);
        // With no rows, a row number past the end is clamped to a top of 0.
        QCOMPARE(rows.top(5), 0);
    }

    void rowAtFindsTheRowHoldingY_data() {
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("row");
        QTest::newRow("above") << -1 << -1;
        QTest::newRow("first pixel") << 0 << 0;
        QTest::newRow("last pixel of the first") << 9 << 0;
        QTest::newRow("second begins") << 10 << 1;
        QTest::newRow("inside the tall one") << 45 << 2;
        QTest::newRow("last pixel") << 64 << 3;
        QTest::newRow("below") << 65 << -1;
    }
    void rowAtFindsTheRowHoldingY() {
        QFETCH(int, y);
        QFETCH(int, row);
        RowHeights rows;
        // The tops are 0, 10, 30 and 60, so y 45 lies in row 2 (30 to 59) and y 64 is the last
        // pixel of row 3.
        rows.assign({10, 20, 30, 5});
        QCOMPARE(rows.rowAt(y), row);
        QCOMPARE(rows.total(), 65);
        QCOMPARE(rows.top(-3), 0);  // clamped
        QCOMPARE(rows.top(99), 65); // clamped
    }

    // Each change, with reads between and without, keeps every top equal to the sum of
    // the heights above it.
    void changesKeepTheSums_data() {
        QTest::addColumn<bool>("readBetween");
        QTest::newRow("read after each change") << true;
        QTest::newRow("read once at the end") << false;
    }
    void changesKeepTheSums() {
        QFETCH(bool, readBetween);
        RowHeights rows;
        QList<int> heights{10, 20, 30, 40, 50};
        rows.assign(heights);
        // Compares every top with the plain list, which gets the same edits as rows. Without reads
        // between, the edits pile up before the tops are first asked for.
        const auto step = [&] {
            if (readBetween)
                QCOMPARE(tops(rows), expectedTops(heights));
        };
        step();
        // True because 40 becomes 4; the same call again returns false, as nothing changes.
        QVERIFY(rows.set(3, 4));
        heights[3] = 4;
        step();
        QVERIFY(!rows.set(3, 4));
        rows.insert(0, {7, 8});
        heights = QList<int>{7, 8} + heights;
        step();
        rows.insert(rows.count(), {9});
        heights << 9;
        step();
        // The two rows put in front moved 10, 20, 30 to rows 2 to 4; 7, 8, 4, 50, 9 stay.
        rows.remove(2, 3); // 10, 20, 30
        heights.remove(2, 3);
        step();
        rows.insert(2, {1});
        heights.insert(2, 1);
        step();
        rows.remove(0, 1);
        heights.remove(0, 1);
        QCOMPARE(rows.count(), int(heights.size()));
        for (int row = 0; row < rows.count(); ++row)
            QCOMPARE(rows.height(row), heights[row]);
        // The heights are now 8, 1, 4, 50, 9, so the tops are 0, 8, 9, 13, 63, 72.
        QCOMPARE(tops(rows), expectedTops(heights));
        rows.assign({3, 3});
        QCOMPARE(tops(rows), (QList<int>{0, 3, 6}));
    }
};

QTEST_GUILESS_MAIN(TestRowHeights)
#include "tst_row_heights.moc"
