/*
 * Tests that one process at a time can hold the instance lock, and where its file is placed. As
 * the lock has to work between processes, the test program starts itself again with --hold-lock;
 * that child reports "locked" or "busy" on stdout and holds on until its stdin closes. Reading
 * this answer before the next attempt is what fixes the order of events. The path tests change
 * XDG_RUNTIME_DIR and TMPDIR for the whole process, so these are saved before and restored after
 * each test.
 */
#include "app/instance_lock.h"
#include "platform/user_temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Child mode: take the lock on `path`, say whether it worked, then hold it until
// stdin closes (or the process is killed).
int holdLock(const char* path) {
    const auto lock = InstanceLock::tryAcquire(QString::fromLocal8Bit(path));
    std::fputs(lock ? "locked\n" : "busy\n", stdout);
    // Output to a pipe is buffered in full, so without the flush the parent would see no answer
    // while the child waits below.
    std::fflush(stdout);
    // A code of its own lets the parent tell a refused lock from a normal end, which gives 0.
    if (!lock)
        return 3;
    char buffer[64];
    // Blocks until end of file (0) or an error (-1); whatever arrives is thrown away. The lock
    // lives until the function returns.
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

// A child that holds (or tries to hold) the lock on `path`.
class LockHolder {
public:
    // Runs this same test executable; main() sees the option and goes to holdLock() instead of the
    // tests.
    explicit LockHolder(const QString& path) {
        process.setProgram(QCoreApplication::applicationFilePath());
        process.setArguments({QStringLiteral("--hold-lock"), path});
        process.start();
    }
    // Ends a child that is still waiting on its stdin, and waits for it, so that it no longer
    // holds the lock when the scope is left.
    ~LockHolder() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Waits up to ten seconds for the child's line. On a timeout the result is empty, which
    // matches neither "locked" nor "busy", so the comparison fails.
    QByteArray answer() {
        if (!process.canReadLine())
            process.waitForReadyRead(10000);
        return process.readLine().trimmed();
    }
    QProcess process;
};

// Sets the mode exactly, whatever umask did to the new directory. A failed QVERIFY returns only
// from this helper: the test is marked failed, but its caller runs on.
void setMode(const QString& path, mode_t mode) {
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

} // namespace

class TestInstanceLock : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void secondProcessIsRefused();
    void runningClientIsUnaffectedByRefusedStart();
    void lockFreedWhenHolderEnds();
    void staleFileFromCrashDoesNotBlock();
    void fileIsEmptiedAndNeverWritten();
    void symlinkAtLockPathIsRefused();
    void unwritableDirectoryIsRefused();
    void defaultPathUsesPrivateRuntimeDir();
    void defaultPathFallsBackToOwnTempDir_data();
    void defaultPathFallsBackToOwnTempDir();
    void foreignOrOpenFallbackDirIsRefused_data();
    void foreignOrOpenFallbackDirIsRefused();
    void secondClientStartEndsAtOnce();

private:
    QString lockPath() const { return _dir->filePath(QStringLiteral("vesk_messenger.lock")); }
    std::unique_ptr<QTemporaryDir> _dir;
    QByteArray _savedRuntime;
    QByteArray _savedTmp;
};

// Runs before each test and each data row, so every one of them gets an empty directory and no
// lock file from the one before.
void TestInstanceLock::init() {
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    _savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    _savedTmp = qgetenv("TMPDIR");
}

void TestInstanceLock::cleanup() {
    // qgetenv gives an empty value for an unset variable too, so an empty saved value is put back
    // as unset.
    qputenv("XDG_RUNTIME_DIR", _savedRuntime);
    if (_savedRuntime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", _savedTmp);
    if (_savedTmp.isEmpty())
        qunsetenv("TMPDIR");
    _dir.reset();
}

void TestInstanceLock::secondProcessIsRefused() {
    LockHolder first(lockPath());
    QCOMPARE(first.answer(), QByteArray("locked"));
    // Tried from the test process itself while the child holds the lock; the second child below
    // then covers a separate process.
    QVERIFY(!InstanceLock::tryAcquire(lockPath()));
    LockHolder second(lockPath());
    QCOMPARE(second.answer(), QByteArray("busy"));
    QVERIFY(second.process.waitForFinished(10000));
    QCOMPARE(second.process.exitCode(), 3);
}

void TestInstanceLock::runningClientIsUnaffectedByRefusedStart() {
    auto lock = InstanceLock::tryAcquire(lockPath());
    QVERIFY(lock);
    LockHolder other(lockPath());
    QCOMPARE(other.answer(), QByteArray("busy"));
    QVERIFY(other.process.waitForFinished(10000));
    // Still ours: a third process is refused as well.
    LockHolder third(lockPath());
    QCOMPARE(third.answer(), QByteArray("busy"));
}

void TestInstanceLock::lockFreedWhenHolderEnds() {
    {
        LockHolder holder(lockPath());
        QCOMPARE(holder.answer(), QByteArray("locked"));
        // Closing the pipe makes the child's read return 0, so it leaves its loop and exits with
        // 0.
        holder.process.closeWriteChannel(); // a normal exit
        QVERIFY(holder.process.waitForFinished(10000));
        QCOMPARE(holder.process.exitCode(), 0);
    }
    QVERIFY(InstanceLock::tryAcquire(lockPath()));
}

void TestInstanceLock::staleFileFromCrashDoesNotBlock() {
    {
        LockHolder holder(lockPath());
        QCOMPARE(holder.answer(), QByteArray("locked"));
        holder.process.kill(); // a crash: nothing is cleaned up
        // The process must be gone before the next attempt, or it might still be holding the lock.
        QVERIFY(holder.process.waitForFinished(10000));
    }
    // The file outlives the crash, so its mere existence must not count as a held lock.
    QVERIFY(QFile::exists(lockPath()));
    auto lock = InstanceLock::tryAcquire(lockPath());
    QVERIFY(lock);
    // The file stays in place for the next start, and the new holder keeps others out.
    LockHolder next(lockPath());
    QCOMPARE(next.answer(), QByteArray("busy"));
}

void TestInstanceLock::fileIsEmptiedAndNeverWritten() {
    {
        QFile stale(lockPath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("left over by someone");
    }
    auto lock = InstanceLock::tryAcquire(lockPath());
    QVERIFY(lock);
    // The 20 bytes written above are gone: taking the lock cuts the file to zero and puts nothing
    // in it.
    QCOMPARE(QFileInfo(lockPath()).size(), 0);
    QFileInfo info(lockPath());
    QVERIFY(!info.permissions().testFlag(QFileDevice::WriteOther));
}

void TestInstanceLock::symlinkAtLockPathIsRefused() {
    const QString target = _dir->filePath(QStringLiteral("precious.txt"));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    QVERIFY(QFile::link(target, lockPath()));
    QVERIFY(!InstanceLock::tryAcquire(lockPath()));
    // Following the link would have emptied the target as in the test above, so its 7 bytes show
    // it was left untouched.
    QCOMPARE(QFileInfo(target).size(), qint64(7));
}

void TestInstanceLock::unwritableDirectoryIsRefused() {
    // Missing parent directories are not created, and an empty path is refused as well.
    QVERIFY(!InstanceLock::tryAcquire(_dir->filePath(QStringLiteral("missing/dir/x.lock"))));
    QVERIFY(!InstanceLock::tryAcquire(QString()));
}

void TestInstanceLock::defaultPathUsesPrivateRuntimeDir() {
    const QString runtime = _dir->filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkdir(runtime));
    setMode(runtime, 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // Joined as text with a forward slash.
    QCOMPARE(InstanceLock::defaultPath(), runtime + QStringLiteral("/vesk_messenger.lock"));
}

// Each value is one that must not be used as the runtime directory. "open" is a marker that the
// test replaces with the absolute path of a directory of mode 0777; the others are used as they
// stand.
void TestInstanceLock::defaultPathFallsBackToOwnTempDir_data() {
    QTest::addColumn<QString>("runtime");
    QTest::newRow("unset") << QString();
    QTest::newRow("relative") << QStringLiteral("runtime");
    QTest::newRow("open to others") << QStringLiteral("open");
    QTest::newRow("missing") << QStringLiteral("/nonexistent/runtime");
}

void TestInstanceLock::defaultPathFallsBackToOwnTempDir() {
    QFETCH(QString, runtime);
    const QString open = _dir->filePath(QStringLiteral("open"));
    QVERIFY(QDir().mkdir(open));
    setMode(open, 0777);
    if (runtime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR",
                QFile::encodeName(runtime == QLatin1String("open") ? open : runtime));
    const QString tmp = _dir->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(tmp));
    qputenv("TMPDIR", QFile::encodeName(tmp));

    // The directory name carries the user id: for uid 1000 it is vesk-1000 under TMPDIR.
    const QString own = tmp + QStringLiteral("/vesk-%1").arg(::getuid());
    QCOMPARE(InstanceLock::defaultPath(), own + QStringLiteral("/vesk_messenger.lock"));
    // Created for us, closed to everyone else.
    struct stat info {};
    // lstat does not follow links, so a symlink here would fail the directory check.
    QCOMPARE(::lstat(QFile::encodeName(own).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    // The mask drops the file type bits that st_mode also holds, leaving the permissions.
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    QCOMPARE(info.st_uid, ::getuid());
    // And reused on the next start.
    QCOMPARE(InstanceLock::defaultPath(), own + QStringLiteral("/vesk_messenger.lock"));
    QVERIFY(InstanceLock::tryAcquire(InstanceLock::defaultPath()));
}

// Each kind is something already standing at the fallback path before the client first asks for
// it.
void TestInstanceLock::foreignOrOpenFallbackDirIsRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("open to others") << QStringLiteral("open");
    QTest::newRow("symlink to a private dir") << QStringLiteral("symlink");
    QTest::newRow("a plain file") << QStringLiteral("file");
    QTest::newRow("owned by another user") << QStringLiteral("foreign");
}

void TestInstanceLock::foreignOrOpenFallbackDirIsRefused() {
    QFETCH(QString, kind);
    qunsetenv("XDG_RUNTIME_DIR");
    const QString tmp = _dir->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(tmp));
    qputenv("TMPDIR", QFile::encodeName(tmp));
    const QString own = tmp + QStringLiteral("/vesk-%1").arg(::getuid());

    if (kind == QLatin1String("open")) {
        QVERIFY(QDir().mkdir(own));
        setMode(own, 0777);
    } else if (kind == QLatin1String("symlink")) {
        const QString elsewhere = _dir->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(elsewhere));
        // The target is private and our own, so the link itself is the only ground for refusal.
        setMode(elsewhere, 0700);
        QVERIFY(QFile::link(elsewhere, own));
    } else if (kind == QLatin1String("file")) {
        QFile file(own);
        // Opening for writing is enough to create the empty file.
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        if (::getuid() != 0)
            QSKIP("making a directory owned by another user needs root");
        QVERIFY(QDir().mkdir(own));
        // The mode is right, so that only the owner set below is wrong.
        setMode(own, 0700);
        QVERIFY(::chown(QFile::encodeName(own).constData(), 65534, 65534) == 0);
    }
    // The refusal passes through all three calls: no temporary directory gives an empty default
    // path, and an empty path gives no lock.
    QVERIFY(!platform::userTempDir());
    QCOMPARE(InstanceLock::defaultPath(), QString());
    QVERIFY(!InstanceLock::tryAcquire(InstanceLock::defaultPath()));
}

void TestInstanceLock::secondClientStartEndsAtOnce() {
    const QString client =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../client/vesk_messenger");
    if (!QFileInfo::exists(client))
        QSKIP("vesk_messenger is not built in this build directory");
    const QString runtime = _dir->filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkdir(runtime));
    setMode(runtime, 0700);
    // This is the path defaultPath() gives for that runtime directory, so the client started below
    // meets a lock already held.
    auto lock = InstanceLock::tryAcquire(runtime + QStringLiteral("/vesk_messenger.lock"));
    QVERIFY(lock);

    QProcess second;
    // Only the child's environment is changed; offscreen lets it run without a display.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(env);
    second.start(client, {});
    // Without the lock it would restore the session and open a window, and not end.
    const bool ended = second.waitForFinished(10000);
    // A failed QVERIFY returns at once, so the client is killed before the result is checked.
    if (!ended)
        second.kill();
    QVERIFY(ended);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    // For the client a refused start is a normal end with 0, unlike the 3 of the helper child.
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(lock); // ours still
    LockHolder third(runtime + QStringLiteral("/vesk_messenger.lock"));
    QCOMPARE(third.answer(), QByteArray("busy"));
}

// The child mode is handled before any application object or test exists, so a lock holder never
// runs the tests itself.
int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--hold-lock") == 0)
        return holdLock(argv[2]);
    QCoreApplication app(argc, argv);
    TestInstanceLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instance_lock.moc"
