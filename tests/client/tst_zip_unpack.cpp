/*
 * Runs platform::unpackZip on archives built entry by entry in memory, on one packed by the zip
 * program, and on input that is no archive, then looks at what is on disk. Each test has its own
 * temporary folder, holding the archive and, in most of them, a separate output folder that is
 * made before the call. An accepted archive must give back contents, executable bits and links,
 * while one with an escaping entry must return false and leave nothing behind, inside the output
 * folder or around it.
 */
#include "platform/zip_unpack.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Lets a list of entries travel as a test data column. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(QList<ZipEntry>)

namespace {

// Everything under `dir`, links included, relative to it.
QStringList contents(const QString& dir) {
    QStringList names;
    QDir root(dir);
    // Lists one level and does not descend, so callers check each folder separately. System brings
    // in broken links and Hidden brings in dot files, which would otherwise go unnoticed.
    const auto all =
        root.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    for (const QFileInfo& info : all)
        names << info.fileName();
    // Sorted so that comparisons do not depend on the order of the listing.
    names.sort();
    return names;
}

} // namespace

class TestZipUnpack : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unpacksFilesFoldersModesAndInnerLinks() {
        QTemporaryDir dir;
        const QString archive = dir.filePath("p.zip");
        QVERIFY(test_files::write(archive,
                                  makeZip({ZipEntry::file("vesk_messenger", "#!/bin/sh\n", 0755),
                                           ZipEntry::directory("share"),
                                           ZipEntry::file("share/app.desktop", "[Desktop Entry]"),
                                           ZipEntry::symlink("share/latest", "app.desktop"),
                                           ZipEntry::symlink("top", "share/app.desktop")})));
        const QString out = dir.filePath("out");
        QVERIFY(QDir().mkpath(out));
        QVERIFY(platform::unpackZip(archive, out));

        const QFileInfo exe(out + "/vesk_messenger");
        QVERIFY(exe.isFile());
        QVERIFY(exe.isExecutable());
        QFile desktop(out + "/share/app.desktop");
        QVERIFY(desktop.open(QIODevice::ReadOnly));
        QCOMPARE(desktop.readAll(), QByteArray("[Desktop Entry]"));
        // The link stores the relative name "app.desktop", which resolves from the folder of the
        // link, share, and not from the output root.
        QCOMPARE(QFileInfo(out + "/share/latest").symLinkTarget(),
                 QFileInfo(out + "/share/app.desktop").absoluteFilePath());
        // Canonical paths on both sides resolve every link on the way, so the comparison holds
        // even if the temporary folder is itself reached through one.
        QCOMPARE(QFileInfo(out + "/top").canonicalFilePath(),
                 QFileInfo(out + "/share/app.desktop").canonicalFilePath());
    }

    // Each archive has a harmless first entry, so a refusal must come before any write.
    void refusesEscapingEntries_data() {
        QTest::addColumn<QList<ZipEntry>>("entries");
        const ZipEntry first = ZipEntry::file("readme.txt", "hello");
        QTest::newRow("absolute path") << QList{first, ZipEntry::file("/tmp/vesk_escape", "x")};
        QTest::newRow("parent") << QList{first, ZipEntry::file("../escape", "x")};
        // One step down and two up end beside the output folder, at work/escape, although the path
        // begins inside it.
        QTest::newRow("parent inside a path")
            << QList{first, ZipEntry::file("share/../../escape", "x")};
        QTest::newRow("link to an absolute path") << QList{first, ZipEntry::symlink("etc", "/etc")};
        QTest::newRow("link to the parent") << QList{first, ZipEntry::symlink("up", "..")};
        // From the folder a, the first ".." reaches the output root and the second leaves it.
        QTest::newRow("link climbing out of a folder")
            << QList{first, ZipEntry::directory("a"), ZipEntry::symlink("a/l", "../../escape")};
        // The file's own path looks harmless; it would land outside only because the entry before
        // it makes "out" a link to the parent.
        QTest::newRow("write through an outward link")
            << QList{first, ZipEntry::symlink("out", ".."), ZipEntry::file("out/escape", "x")};
    }
    void refusesEscapingEntries() {
        QFETCH(QList<ZipEntry>, entries);
        QTemporaryDir dir;
        const QString archive = dir.filePath("p.zip");
        const QByteArray zip = makeZip(entries);
        // An empty archive would be refused for the wrong reason and make the test pass without
        // testing anything.
        QVERIFY(!zip.isEmpty());
        QVERIFY(test_files::write(archive, zip));
        // Two levels deep, so that an entry climbing one or two steps still lands in a folder that
        // is checked below.
        const QString out = dir.filePath("work/unpack");
        QVERIFY(QDir().mkpath(out));

        QVERIFY(!platform::unpackZip(archive, out));
        // Not even the harmless readme.txt may be there: all entries are judged before the first
        // is written.
        QCOMPARE(contents(out), QStringList());
        QCOMPARE(contents(dir.filePath("work")), QStringList{"unpack"});
        QCOMPARE(contents(dir.path()), (QStringList{"p.zip", "work"}));
        QVERIFY(!QFileInfo::exists("/tmp/vesk_escape"));
    }

    // Publishers pack with Info-ZIP: its archives keep the executable bit through the unpack.
    void unpacksWhatInfoZipMakes() {
        const QString zip = QStandardPaths::findExecutable("zip");
        if (zip.isEmpty())
            QSKIP("zip is not installed (scripts/deps installs it)");
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("stage/icons")));
        QVERIFY(test_files::write(dir.filePath("stage/vesk_messenger"), "#!/bin/sh\n"));
        // The executable bit for the owner is what the archive has to carry through.
        QVERIFY(QFile::setPermissions(dir.filePath("stage/vesk_messenger"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(test_files::write(dir.filePath("stage/icons/a.png"), "png"));
        QProcess packer;
        packer.setWorkingDirectory(dir.filePath("stage"));
        // Packing "." from inside the stage folder makes the entry names relative to it, so the
        // program lands at the root of the output.
        packer.start(zip, {"-q", "-X", "-r", dir.filePath("p.zip"), "."});
        // Also false when the program could not be started, so the exit code is read only after a
        // real run.
        QVERIFY(packer.waitForFinished(10000));
        QCOMPARE(packer.exitCode(), 0);

        QVERIFY(QDir().mkpath(dir.filePath("out")));
        QVERIFY(platform::unpackZip(dir.filePath("p.zip"), dir.filePath("out")));
        QVERIFY(QFileInfo(dir.filePath("out/vesk_messenger")).isExecutable());
        QVERIFY(QFileInfo::exists(dir.filePath("out/icons/a.png")));
    }

    void refusesWhatIsNoZip() {
        QTemporaryDir dir;
        const QString archive = dir.filePath("p.zip");
        // Starts with the signature of a zip entry, so looking at the first bytes alone would not
        // be enough to refuse it.
        QVERIFY(test_files::write(archive, "PK\x03\x04 but nothing after"));
        QVERIFY(!platform::unpackZip(archive, dir.path()));
        QVERIFY(!platform::unpackZip(dir.filePath("missing.zip"), dir.path()));
    }
};

QTEST_GUILESS_MAIN(TestZipUnpack)
#include "tst_zip_unpack.moc"
