/*
 * Checks checkPackageSignature and isUsablePublicKey against signature files in minisign's format.
 * A table starts from one good package, signature and key, varies one of them at a time and names
 * the result expected. A second test runs the real minisign tool in a temporary folder and passes
 * files both ways, which ties the files PackageSigner makes for the table to the real format.
 */
#include "services/package_signature.h"
#include "support/package_signer.h"
#include "support/test_files.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Lets QTest keep the enum in a data column; the macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(SignatureCheck)

namespace {

const QByteArray kPackage = "PK\x03\x04 the new client";

// Counts lines from 0, so 1 is the signature and 2 the trusted comment; the index must exist in
// the file. Splitting and joining on the same character leaves the other lines, and a final
// newline, as they were.
QByteArray replaceLine(const QByteArray& file, int index, const QByteArray& line) {
    QList<QByteArray> lines = file.split('\n');
    lines[index] = line;
    return lines.join('\n');
}

} // namespace

class TestPackageSignature : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void check_data() {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QString>("key");
        QTest::addColumn<SignatureCheck>("expected");

        const PackageSigner publisher;
        const PackageSigner stranger;
        // Its second line decodes to 2 algorithm bytes, 8 key id bytes and a 64-byte signature,
        // which is why a row below cuts it at offsets 2 and 10.
        const QByteArray good = publisher.sign(kPackage);
        const QString key = publisher.publicKey();
        QTest::newRow("good") << kPackage << good << key << SignatureCheck::Valid;
        QTest::newRow("whole key file")
            << kPackage << good << "untrusted comment: minisign public key\n" + key + "\n"
            << SignatureCheck::Valid;
        // replace() edits in place, so it works on a copy and leaves the shared good signature
        // alone.
        QTest::newRow("CRLF signature file")
            << kPackage << QByteArray(good).replace("\n", "\r\n") << key << SignatureCheck::Valid;
        QTest::newRow("tampered archive")
            << QByteArray(kPackage + "!") << good << key << SignatureCheck::BadSignature;
        // Same length, last letter changed: a size check could not catch it.
        QTest::newRow("one byte changed") << QByteArray("PK\x03\x04 the new clienT") << good << key
                                          << SignatureCheck::BadSignature;
        QTest::newRow("wrong key")
            << kPackage << stranger.sign(kPackage) << key << SignatureCheck::WrongKey;
        // Same key id, other key: only the signature itself can tell.
        QTest::newRow("key id copied")
            << kPackage
            << replaceLine(stranger.sign(kPackage), 1,
                           ("ED" + QByteArray::fromBase64(good.split('\n')[1]).mid(2, 8) +
                            QByteArray::fromBase64(stranger.sign(kPackage).split('\n')[1]).mid(10))
                               .toBase64())
            << key << SignatureCheck::BadSignature;
        QTest::newRow("missing signature")
            << kPackage << QByteArray() << key << SignatureCheck::Malformed;
        QTest::newRow("error page instead of a signature")
            << kPackage << QByteArray("<html>Not found</html>") << key << SignatureCheck::Malformed;
        QTest::newRow("empty built-in key")
            << kPackage << good << QString() << SignatureCheck::NoPublicKey;
        QTest::newRow("unreadable built-in key")
            << kPackage << good << QString("RWnotakey") << SignatureCheck::NoPublicKey;
        QTest::newRow("legacy form")
            << kPackage << publisher.sign(kPackage, PackageSigner::Form::Legacy) << key
            << SignatureCheck::LegacyForm;
        QTest::newRow("trusted comment changed")
            << kPackage << replaceLine(good, 2, "trusted comment: timestamp:2 file:other.zip")
            << key << SignatureCheck::BadTrustedComment;
        QTest::newRow("global signature missing")
            << kPackage << good.split('\n').mid(0, 3).join('\n') << key
            << SignatureCheck::Malformed;
        // 2 + 72 = 74 bytes, as long as a real signature line, so the length cannot be what makes
        // it malformed.
        QTest::newRow("unknown algorithm")
            << kPackage << replaceLine(good, 1, ("XX" + QByteArray(72, 'a')).toBase64()) << key
            << SignatureCheck::Malformed;
    }
    void check() {
        QFETCH(QByteArray, package);
        QFETCH(QByteArray, signature);
        QFETCH(QString, key);
        QFETCH(SignatureCheck, expected);
        QCOMPARE(checkPackageSignature(package, signature, key), expected);
    }

    // The publisher signs with Debian's minisign: its files and ours must agree both ways.
    void agreesWithMinisign() {
        const QString minisign = QStandardPaths::findExecutable("minisign");
        if (minisign.isEmpty())
            QSKIP("minisign is not installed (scripts/deps installs it)");
        QTemporaryDir dir;
        const QString pub = dir.filePath("key.pub");
        const QString sec = dir.filePath("key.sec");
        // -W makes a key without a password; otherwise minisign would stop to ask for one.
        QCOMPARE(QProcess::execute(minisign, {"-G", "-W", "-p", pub, "-s", sec}), 0);
        const QString package = dir.filePath("vesk_messenger.zip");
        QVERIFY(test_files::write(package, kPackage));
        QCOMPARE(QProcess::execute(minisign, {"-S", "-s", sec, "-m", package}), 0);
        const QString key = QString::fromLatin1(test_files::read(pub));
        QCOMPARE(checkPackageSignature(kPackage, test_files::read(package + ".minisig"), key),
                 SignatureCheck::Valid);
        QCOMPARE(checkPackageSignature(kPackage + "x", test_files::read(package + ".minisig"), key),
                 SignatureCheck::BadSignature);

        // Signs in the legacy form over the same .minisig, so this has to come after the checks of
        // the first signature.
        QCOMPARE(QProcess::execute(minisign, {"-S", "-l", "-s", sec, "-m", package}), 0);
        QCOMPARE(checkPackageSignature(kPackage, test_files::read(package + ".minisig"), key),
                 SignatureCheck::LegacyForm);

        // The test signer's files pass minisign itself, so the other tests mean something.
        const PackageSigner signer;
        QVERIFY(test_files::write(package + ".minisig", signer.sign(kPackage)));
        // -H accepts only the prehashed form, and exit code 0 means the signature verified.
        QCOMPARE(QProcess::execute(minisign,
                                   {"-V", "-q", "-H", "-P", signer.publicKey(), "-m", package}),
                 0);
    }

    void usableKey() {
        QVERIFY(isUsablePublicKey(PackageSigner().publicKey()));
        QVERIFY(!isUsablePublicKey(QString()));
        // Whitespace alone counts as no key.
        QVERIFY(!isUsablePublicKey("  \n"));
    }
};

QTEST_GUILESS_MAIN(TestPackageSignature)
#include "tst_package_signature.moc"
