// Update packages as downloads really go: a client that stops reading, HEAD, and a
// download that resumes with a Range.

#include "support/raw_http.h"
#include "support/server_harness.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace harness;

namespace {

// Serves two packages from a temporary directory and checks what comes back over raw connections.
// The small file holds a computed pattern, so an expected body, whole or partial, is cut from the
// same pattern and compared byte by byte. The big file is there only to see whether the server's
// memory grows while a client does not read. The size of 1000 is also written into the range rows
// and the expected Content-Range texts, so they must change together.
constexpr qint64 kSmallSize = 1000;

// Byte i is i modulo 251, so a slice taken from a slightly wrong offset does not match. Byte 990,
// for example, is 990 - 753 = 237.
QByteArray pattern(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

// Resident memory of a process in KiB, read from Linux's /proc. The result is -1 when the file
// cannot be opened or has no VmRSS line.
qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The label is six characters long. "VmRSS:   5120 kB" is cut to "5120 kB", and its first
        // word gives 5120.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// One request and its answer on a connection of its own; HEAD answers have no body.
RawReply request(quint16 port, const QByteArray& method, const QByteArray& path,
                 const QByteArray& extra = {}) {
    // The last "\r\n" is the blank line that ends the headers, so each line in extra must bring
    // its own line ending.
    return rawExchange(port, method + ' ' + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n",
                       method == "HEAD");
}

} // namespace

class TestDownloads : public QObject {
    Q_OBJECT

private:
    // Declared before _server, so the directory is removed only after the server object is
    // destroyed.
    QTemporaryDir _packages;
    std::unique_ptr<ServerProcess> _server;

private Q_SLOTS:
    void initTestCase() {
        QFile small(_packages.filePath(QStringLiteral("small.zip")));
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write(pattern(kSmallSize));
        small.close();
        // Sparse: big to the server, nothing on the disk.
        QFile big(_packages.filePath(QStringLiteral("big.zip")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // 512 MiB is eight times the growth that stalledReaderDoesNotFillMemory allows.
        QVERIFY(big.resize(qint64(512) * 1024 * 1024));
        big.close();
        _server = std::make_unique<ServerProcess>(
            QStringList{QStringLiteral("--db"), QStringLiteral(":memory:"),
                        QStringLiteral("--packages"), _packages.path()});
        QVERIFY(_server->start());
    }

    void stalledReaderDoesNotFillMemory() {
        const qint64 before = residentKiB(_server->processId());
        // Also rules out -1, which would make the growth measured below meaningless.
        QVERIFY(before > 0);
        QTcpSocket socket;
        // Once 64 KiB are waiting, Qt stops taking data from the system, so the system's buffers
        // fill and the server can send no more. Without the limit Qt would keep storing the
        // download here.
        socket.setReadBufferSize(64 * 1024); // and then never reads
        socket.connectToHost(QHostAddress::LocalHost, _server->port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /packages/big.zip HTTP/1.1\r\nHost: x\r\n\r\n");
        // The first bytes prove that the download has begun; otherwise an idle server would be
        // measured.
        QVERIFY(waitUntil([&] { return socket.bytesAvailable() > 0; }));
        // A server that reads the whole file grows by hundreds of MiB within a moment.
        const bool grew =
            waitUntil([&] { return residentKiB(_server->processId()) - before > 64 * 1024; }, 1500);
        // Passing means the wait ran its full 1.5 seconds without growth above 64 MiB. A process
        // that had ended would read as -1 and pass too, so the request below is needed.
        QVERIFY2(!grew, QByteArray::number(residentKiB(_server->processId()) - before) + " KiB");
        // The server is still there for others.
        QCOMPARE(request(_server->port(), "GET", "/packages/small.zip").status, 200);
    }

    void wholeFileAndHead() {
        const RawReply whole = request(_server->port(), "GET", "/packages/small.zip");
        QCOMPARE(whole.status, 200);
        QCOMPARE(whole.body, pattern(kSmallSize));
        QCOMPARE(whole.header("accept-ranges"), QByteArray("bytes"));
        QCOMPARE(whole.header("content-type"), QByteArray("application/zip"));

        const RawReply head = request(_server->port(), "HEAD", "/packages/small.zip");
        QCOMPARE(head.status, 200);
        // HEAD announces the full 1000 bytes although no body follows.
        QCOMPARE(head.header("content-length"), QByteArray::number(kSmallSize));
        QCOMPARE(head.header("accept-ranges"), QByteArray("bytes"));
        QVERIFY(head.body.isEmpty());
        QCOMPARE(request(_server->port(), "HEAD", "/packages/missing.zip").status, 404);
    }

    void ranges_data() {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        // Both ends are inclusive, so 0-99 is 100 bytes. The ll suffix makes the values qint64, as
        // the columns require.
        QTest::newRow("first hundred") << QByteArray("bytes=0-99") << 206 << 0ll << 99ll;
        QTest::newRow("from an offset") << QByteArray("bytes=990-") << 206 << 990ll << 999ll;
        // A suffix range counts from the end: 1000 - 10 = 990.
        QTest::newRow("last ten") << QByteArray("bytes=-10") << 206 << 990ll << 999ll;
        // The end is cut to the last byte, 999, instead of being refused.
        QTest::newRow("past the end") << QByteArray("bytes=995-5000") << 206 << 995ll << 999ll;
        // Offsets stop at 999, so nothing can be sent. The 0 and -1 are unused, because ranges
        // returns early on 416.
        QTest::newRow("starts at the end") << QByteArray("bytes=1000-") << 416 << 0ll << -1ll;
        QTest::newRow("several: whole file") << QByteArray("bytes=0-1,5-6") << 200 << 0ll << 999ll;
        QTest::newRow("backwards: whole file") << QByteArray("bytes=9-3") << 200 << 0ll << 999ll;
        QTest::newRow("other unit: whole file") << QByteArray("lines=1-2") << 200 << 0ll << 999ll;
    }
    void ranges() {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        const RawReply reply =
            request(_server->port(), "GET", "/packages/small.zip", "Range: " + range + "\r\n");
        QCOMPARE(reply.status, status);
        if (status == 416) {
            QCOMPARE(reply.header("content-range"), QByteArray("bytes */1000"));
            return;
        }
        // The + 1 is there because last is inclusive: 990 to 999 gives 10 bytes, 0 to 999 the
        // whole file.
        QCOMPARE(reply.body, pattern(kSmallSize).mid(first, last - first + 1));
        if (status == 206) {
            QCOMPARE(reply.header("content-range"), "bytes " + QByteArray::number(first) + '-' +
                                                        QByteArray::number(last) + "/1000");
        }
    }
};

QTEST_GUILESS_MAIN(TestDownloads)
#include "tst_downloads.moc"
