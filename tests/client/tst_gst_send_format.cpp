/*
 * Checks how gstrtc::sendFormatOf turns the audio section of a peer's SDP into a payload type,
 * Opus encoder settings and a direction flag. Each case gives a list of payload numbers and some
 * attribute lines; formatOf wraps them into a whole session description, lets GStreamer parse it
 * and passes on the single media section. One table covers sections that yield a format, and a
 * separate test covers sections that must yield none.
 */
#include "platform/rtc/gst_send_format.h"

#include <QTest>

namespace {

// An audio m-line as a peer describes it; `lines` follow the m= line.
std::optional<gstrtc::SendFormat> formatOf(const QByteArray& formats, const QByteArray& lines) {
    // `lines` must end each of its own lines with CRLF, as nothing is appended after it.
    const QByteArray text = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                            "m=audio 9 UDP/TLS/RTP/SAVPF " +
                            formats + "\r\nc=IN IP4 0.0.0.0\r\n" + lines;
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(text.constData(), &sdp);
    // A broken fixture stops the run here. Returning an empty optional instead would let
    // noOpusNoFormat pass for the wrong reason.
    if (!sdp || gst_sdp_message_medias_len(sdp) != 1)
        qFatal("fixture SDP did not parse");
    // The media section is owned by `sdp`, so the format is taken before the message is freed.
    auto format = gstrtc::sendFormatOf(*gst_sdp_message_get_media(sdp, 0));
    gst_sdp_message_free(sdp);
    return format;
}

} // namespace

class TestGstSendFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsWhatThePeerAsksFor_data() {
        QTest::addColumn<QByteArray>("formats");
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<int>("pt");
        // 0 where the peer states no ptime; the minptime=10 of the first row leaves it at 0 too.
        QTest::addColumn<int>("frameMs");
        QTest::addColumn<bool>("fec");
        QTest::addColumn<bool>("dtx");
        QTest::addColumn<bool>("stereo");
        QTest::addColumn<bool>("peerReceives");
        // As a standard browser offers: Opus first, then other codecs.
        QTest::newRow("browser offer")
            << QByteArray("111 63 9 0 8")
            << QByteArray("a=sendrecv\r\na=rtpmap:111 opus/48000/2\r\n"
                          "a=fmtp:111 minptime=10;useinbandfec=1\r\na=rtpmap:63 red/48000/2\r\n"
                          "a=rtpmap:9 G722/8000\r\na=rtpmap:0 PCMU/8000\r\n")
            << 111 << 0 << true << false << false << true;
        // An upper-case codec name still matches, and without an fmtp line the three flags are
        // off.
        QTest::newRow("our own offer")
            << QByteArray("96") << QByteArray("a=sendrecv\r\na=rtpmap:96 OPUS/48000/2\r\n") << 96
            << 0 << false << false << false << true;
        // The fmtp parameters are split by "; " with a space here. No direction line means
        // sendrecv, so peerReceives is true.
        QTest::newRow("ptime 20, dtx, stereo")
            << QByteArray("109")
            << QByteArray("a=ptime:20\r\na=rtpmap:109 opus/48000/2\r\n"
                          "a=fmtp:109 stereo=1; usedtx=1\r\n")
            << 109 << 20 << false << true << true << true;
        QTest::newRow("ptime in fmtp")
            << QByteArray("111")
            << QByteArray("a=rtpmap:111 opus/48000/2\r\na=fmtp:111 ptime=40\r\n") << 111 << 40
            << false << false << false << true;
        QTest::newRow("odd ptime takes the longest frame within it")
            << QByteArray("111") << QByteArray("a=ptime:30\r\na=rtpmap:111 opus/48000/2\r\n") << 111
            << 20 << false << false << false << true;
        // The smaller limit wins: of 60 and 40, 40 remains, which is itself a frame length.
        QTest::newRow("maxptime caps ptime")
            << QByteArray("111")
            << QByteArray("a=ptime:60\r\na=maxptime:40\r\na=rtpmap:111 opus/48000/2\r\n") << 111
            << 40 << false << false << false << true;
        QTest::newRow("ptime below the shortest frame")
            << QByteArray("111") << QByteArray("a=ptime:5\r\na=rtpmap:111 opus/48000/2\r\n") << 111
            << 10 << false << false << false << true;
        // The payload type is that of the Opus entry, 120, not of the first format listed.
        QTest::newRow("opus not first")
            << QByteArray("0 120")
            << QByteArray("a=rtpmap:0 PCMU/8000\r\na=rtpmap:120 opus/48000/2\r\n"
                          "a=fmtp:120 useinbandfec=0\r\n")
            << 120 << 0 << false << false << false << true;
        QTest::newRow("recvonly peer takes our audio")
            << QByteArray("111") << QByteArray("a=recvonly\r\na=rtpmap:111 opus/48000/2\r\n") << 111
            << 0 << false << false << false << true;
        // The direction is from the peer's side: sendonly means it does not listen. A format is
        // still returned; just the flag differs.
        QTest::newRow("sendonly peer does not")
            << QByteArray("111") << QByteArray("a=sendonly\r\na=rtpmap:111 opus/48000/2\r\n") << 111
            << 0 << false << false << false << false;
        QTest::newRow("inactive peer does not")
            << QByteArray("111") << QByteArray("a=inactive\r\na=rtpmap:111 opus/48000/2\r\n") << 111
            << 0 << false << false << false << false;
    }
    void readsWhatThePeerAsksFor() {
        QFETCH(QByteArray, formats);
        QFETCH(QByteArray, lines);
        const auto format = formatOf(formats, lines);
        // Stops the row before an empty optional is dereferenced below.
        QVERIFY(format);
        QTEST(format->payloadType, "pt");
        QTEST(format->encoder.frameMs, "frameMs");
        QTEST(format->encoder.fec, "fec");
        QTEST(format->encoder.dtx, "dtx");
        QTEST(format->stereo, "stereo");
        QTEST(format->peerReceives, "peerReceives");
    }

    void noOpusNoFormat() {
        QVERIFY(!formatOf("0 8", "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"));
        // Opus at another clock rate is not the codec we send.
        QVERIFY(!formatOf("101", "a=rtpmap:101 opus/16000/1\r\n"));
        // A payload number without an rtpmap names no codec, even one that browsers often use for
        // Opus.
        QVERIFY(!formatOf("111", ""));
    }
};

// Parsing text needs no windows, so a core application is enough.
QTEST_GUILESS_MAIN(TestGstSendFormat)
#include "tst_gst_send_format.moc"
