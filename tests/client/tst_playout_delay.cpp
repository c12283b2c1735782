#include "platform/rtc/playout_delay.h"

#include <QTest>
#include <gst/gst.h>

namespace {

// One reading of a receiver: its late-packet total, its mean jitter, the time, and the
// wait expected after it.
struct Reading {
    quint64 late;
    double jitterMs;
    qint64 atMs;
    int expectMs;
};

} // namespace

Q_DECLARE_METATYPE(QList<Reading>)

class TestPlayoutDelay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void followsLateAndJitteryPackets_data() {
        QTest::addColumn<QList<Reading>>("readings");
        // A clean local network: the wait stays at its floor for a whole call.
        QTest::newRow("calm") << QList<Reading>{
            {0, 0.3, 500, 10}, {0, 0.5, 20000, 10}, {0, 0.2, 60000, 10}};
        // Each reading with new late packets grows the wait by a frame, up to the ceiling.
        QTest::newRow("late") << QList<Reading>{{2, 0.5, 500, 30},
                                                {2, 0.5, 1000, 30},
                                                {5, 0.5, 1500, 50},
                                                {9, 0.5, 2000, 70},
                                                {12, 0.5, 2500, 80}};
        // Jitter alone sets the wait to three times its mean, before anything comes late.
        QTest::newRow("jitter") << QList<Reading>{{0, 7.2, 500, 22}, {0, 4.0, 1000, 22}};
        // A quiet spell shrinks it a step each 15 s, to what the jitter still needs, and
        // never under the floor.
        QTest::newRow("calm again") << QList<Reading>{
            {3, 0.5, 0, 30},     {3, 5.0, 14000, 30}, {3, 5.0, 15000, 20}, {3, 5.0, 29000, 20},
            {3, 5.0, 30000, 15}, {3, 1.0, 45000, 10}, {3, 1.0, 90000, 10}};
        // Quiet time restarts at each late packet.
        QTest::newRow("late resets calm") << QList<Reading>{{1, 0.5, 0, 30},
                                                            {1, 0.5, 10000, 30},
                                                            {2, 0.5, 14000, 50},
                                                            {2, 0.5, 28000, 50},
                                                            {2, 0.5, 29000, 40}};
        // A receiver made again counts from zero: its new total is all new.
        QTest::newRow("recounted")
            << QList<Reading>{{4, 0.5, 0, 30}, {1, 0.5, 500, 50}, {1, 0.5, 1000, 50}};
    }
    void followsLateAndJitteryPackets() {
        QFETCH(QList<Reading>, readings);
        gstrtc::PlayoutDelay delay(10, 80);
        QCOMPARE(delay.currentMs(), 10);
        for (const Reading& r : readings) {
            const int before = delay.currentMs();
            const std::optional<int> changed = delay.observe(r.late, r.jitterMs, r.atMs);
            QVERIFY2(delay.currentMs() == r.expectMs,
                     qPrintable(QStringLiteral("at %1 ms: %2, expected %3")
                                    .arg(r.atMs)
                                    .arg(delay.currentMs())
                                    .arg(r.expectMs)));
            // A change is reported exactly when there is one.
            QCOMPARE(changed.has_value(), r.expectMs != before);
        }
    }

    // The connection reads these two figures from each receiver: without them it would
    // never grow its wait.
    void receiversReportWhatTheWaitReads() {
        gst_init(nullptr, nullptr);
        GstElement* receiver = gst_element_factory_make("rtpjitterbuffer", nullptr);
        QVERIFY(receiver);
        GstStructure* stats = nullptr;
        g_object_get(receiver, "stats", &stats, nullptr);
        QVERIFY(stats);
        guint64 value = 1;
        QVERIFY(gst_structure_get_uint64(stats, "num-late", &value));
        QCOMPARE(value, guint64(0));
        QVERIFY(gst_structure_get_uint64(stats, "avg-jitter", &value));
        gst_structure_free(stats);
        gst_object_unref(gst_object_ref_sink(receiver));
    }
};

QTEST_GUILESS_MAIN(TestPlayoutDelay)
#include "tst_playout_delay.moc"
