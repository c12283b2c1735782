/*
 * Runs SpeakingWatch on sound levels set by hand and checks who counts as speaking. Room keeps a
 * level per id and hands the watch a reader over that map, so a changed level counts once the
 * watch reads it again. The tests check the speakingChanged signals as well as isSpeaking, since a
 * correct state could hide repeated signals.
 */
#include "services/speaking_watch.h"

#include <QHash>
#include <QSignalSpy>
#include <QTest>
#include <limits>

namespace {

// Below any finite threshold, and also what an id with no entry in Room reads as.
constexpr double kNothing = -std::numeric_limits<double>::infinity();

// Levels set by the test, read by the watch.
struct Room {
    QHash<QString, double> levels;
    SpeakingWatch::LevelOf reader() {
        // The reader points back at this Room, so the Room must outlive the watch; declared first,
        // it is destroyed last.
        return [this](const QString& id) { return levels.value(id, kNothing); };
    }
};

SpeakingWatch::Options quick(int hangOverMs) {
    return {-45.0, hangOverMs, 10};
}

} // namespace

class TestSpeakingWatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void thresholdDecides_data() {
        QTest::addColumn<double>("level");
        QTest::addColumn<bool>("speaking");
        QTest::newRow("speech") << -20.0 << true;
        QTest::newRow("just over") << -44.0 << true;
        QTest::newRow("quiet room") << -60.0 << false;
        QTest::newRow("nothing") << kNothing << false;
    }
    void thresholdDecides() {
        QFETCH(double, level);
        QFETCH(bool, speaking);
        Room room;
        room.levels["u2"] = level;
        SpeakingWatch watch(room.reader(), quick(50));
        QSignalSpy changes(&watch, &SpeakingWatch::speakingChanged);
        watch.watch({"u2"});
        // A row that expects silence is already true at the start, so a fixed wait gives the watch
        // time to get it wrong.
        QTest::qWait(60);
        QCOMPARE(watch.isSpeaking("u2"), speaking);
        QCOMPARE(changes.size(), speaking ? 1 : 0);
    }

    // Short pauses between words keep the ring; a longer silence ends it once.
    void hangOverBridgesPauses() {
        Room room;
        SpeakingWatch watch(room.reader(), quick(400));
        QSignalSpy changes(&watch, &SpeakingWatch::speakingChanged);
        watch.watch({"u2"});
        for (int word = 0; word < 4; ++word) {
            room.levels["u2"] = -20;
            QTest::qWait(40);
            room.levels["u2"] = kNothing;
            QTest::qWait(40);
        }
        // Pauses of 40 ms stay well within the 400 ms hang-over, so only the first word signals.
        QCOMPARE(changes.size(), 1);
        QTRY_VERIFY(!watch.isSpeaking("u2"));
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.last().at(1).toBool(), false);
    }

    void someoneWhoLeavesStopsSpeaking() {
        Room room;
        room.levels["u2"] = -20;
        room.levels["u3"] = -20;
        SpeakingWatch watch(room.reader(), quick(1000));
        watch.watch({"u2", "u3"});
        QTRY_VERIFY(watch.isSpeaking("u2") && watch.isSpeaking("u3"));
        QSignalSpy changes(&watch, &SpeakingWatch::speakingChanged);
        watch.watch({"u3"});
        // The spy began after both were speaking, so the one change is u2 stopping, sent during
        // watch() without waiting out the 1000 ms hang-over.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().at(0).toString(), QStringLiteral("u2"));
        QVERIFY(!watch.isSpeaking("u2"));
        QVERIFY(watch.isSpeaking("u3"));
    }
};

QTEST_MAIN(TestSpeakingWatch)
#include "tst_speaking_watch.moc"
