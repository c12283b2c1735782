/*
 * Checks the text of the scripts and the command that install an unpacked update, and runs the
 * shell one for real. The batch and shell texts are compared line by line, the PowerShell command
 * as a whole, with paths holding characters that each interpreter would otherwise act on. The last
 * test builds an unpacked update and an old installation in a temporary folder, runs the shell
 * script over them and looks at what is left.
 */
#include "platform/installer_scripts.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestInstallerScripts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the two folders passed in and the two script lines that depend on them; the
    // remaining lines are fixed and stand in the test itself.
    void batchScript_data() {
        QTest::addColumn<QString>("unpack");
        QTest::addColumn<QString>("work");
        QTest::addColumn<QString>("xcopy");
        QTest::addColumn<QString>("start");
        QTest::newRow("plain")
            << R"(C:\Users\a\AppData\Local\Temp\vesk_update)"
            << R"(C:\Apps\Vesk)"
            << R"(xcopy /e /y "C:\Users\a\AppData\Local\Temp\vesk_update\*" "C:\Apps\Vesk\")"
            << R"(start "" "C:\Apps\Vesk\vesk_messenger.exe")";
        // Outside quotes cmd ends a command at "&" and an argument at a space, so both paths must
        // sit inside quotes.
        QTest::newRow("spaces and ampersand")
            << R"(C:\Temp dir\vesk_update)"
            << R"(D:\My Apps & Tools\Vesk)"
            << R"(xcopy /e /y "C:\Temp dir\vesk_update\*" "D:\My Apps & Tools\Vesk\")"
            << R"(start "" "D:\My Apps & Tools\Vesk\vesk_messenger.exe")";
        // cmd would expand "%USERNAME%" inside the quotes: the percent signs are doubled.
        QTest::newRow("percent") << R"(C:\T\vesk_update)"
                                 << R"(C:\100%USERNAME%\Vesk)"
                                 << R"(xcopy /e /y "C:\T\vesk_update\*" "C:\100%%USERNAME%%\Vesk\")"
                                 << R"(start "" "C:\100%%USERNAME%%\Vesk\vesk_messenger.exe")";
    }
    void batchScript() {
        QFETCH(QString, unpack);
        QFETCH(QString, work);
        QFETCH(QString, xcopy);
        QFETCH(QString, start);
        const QString text = platform::batchInstallerScript(unpack, work);
        QVERIFY(!text.contains('\r'));
        QVERIFY(text.endsWith('\n'));
        // Dropping the final newline first keeps split from adding an empty last element, so the
        // list must match line for line.
        const QStringList lines = text.chopped(1).split('\n');
        // "%~f0" is the batch file's own full path. The script deletes itself, so that line has to
        // come last.
        QCOMPARE(lines, (QStringList{"@echo off", "timeout /t 2 /nobreak > nul", xcopy, start,
                                     R"(del "%~f0")"}));
    }

    void expandCommandKeepsPathsLiteral() {
        QCOMPARE(platform::expandArchiveCommand(R"(C:\T\vesk_update.zip)", R"(C:\T\vesk_update)"),
                 QString(R"(Expand-Archive -LiteralPath 'C:\T\vesk_update.zip' )"
                         R"(-DestinationPath 'C:\T\vesk_update' -Force)"));
        // "$" and "`" stay literal in single quotes; a quote is doubled.
        QCOMPARE(platform::expandArchiveCommand(R"(C:\Users\o'neil$x\a.zip)", R"(C:\b`[1])"),
                 QString(R"(Expand-Archive -LiteralPath 'C:\Users\o''neil$x\a.zip' )"
                         R"(-DestinationPath 'C:\b`[1]' -Force)"));
    }

    void shScriptText() {
        const QString text = platform::shInstallerScript("/run/user/1000/vesk_update", "/opt/vesk");
        QVERIFY(!text.contains('\r'));
        QVERIFY(text.endsWith('\n'));
        // The "/." copies what is in the folder, not the folder itself. With "&&" nothing starts
        // if cd fails, and the closing "&" puts the client in the background so the script can go
        // on to remove itself.
        QCOMPARE(text.chopped(1).split('\n'),
                 (QStringList{"#!/bin/sh", "sleep 2",
                              "cp -R -f -p '/run/user/1000/vesk_update/.' '/opt/vesk'/",
                              "cd '/opt/vesk' && ./vesk_messenger </dev/null >/dev/null 2>&1 &",
                              R"(rm -f -- "$0")"}));
    }

    // The script run for real, with folder names a shell would otherwise misread.
    void shScriptInstallsAndStartsFromTheWorkingDirectory() {
        QTemporaryDir root;
        const QString unpack = root.filePath("un pack");
        // The apostrophe would end a single-quoted string early, while $HOME and the backticks
        // would be expanded in double quotes.
        const QString work = root.filePath(R"(it's "my" $HOME `x` dir)");
        QVERIFY(QDir().mkpath(unpack + "/icons"));
        QVERIFY(QDir().mkpath(work));
        // A small script plays the new client and records the folder it was started in. It must
        // arrive executable over an existing file, whose mode cp leaves alone unless given -p.
        QVERIFY(test_files::write(unpack + "/vesk_messenger", "#!/bin/sh\npwd > marker\n",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(test_files::write(unpack + "/icons/app.png", "new icon"));
        QVERIFY(test_files::write(unpack + "/libvesk_rtc.so", "new voice engine"));
        QVERIFY(test_files::write(work + "/vesk_messenger", "old client"));
        QVERIFY(test_files::write(work + "/libvesk_rtc.so", "old voice engine"));
        const QString script = root.filePath("update.sh");
        QVERIFY(test_files::write(script, platform::shInstallerScript(unpack, work, 0).toUtf8()));

        // Started elsewhere than the working directory: the script must not rely on it.
        QProcess sh;
        sh.setWorkingDirectory(root.path());
        // The script's path is passed as an argument, so "$0" in it is this absolute path and its
        // rm finds the file.
        sh.start("/bin/sh", {script});
        QVERIFY(sh.waitForFinished(10000));
        QCOMPARE(sh.exitCode(), 0);

        QVERIFY(!QFileInfo::exists(script));
        QCOMPARE(test_files::read(work + "/icons/app.png"), QByteArray("new icon"));
        // The voice engine module is replaced beside the program, as the program is.
        QCOMPARE(test_files::read(work + "/libvesk_rtc.so"), QByteArray("new voice engine"));
        // The client runs in the background and may write its marker after the script has ended,
        // so the comparison is retried rather than made once.
        QTRY_COMPARE(test_files::read(work + "/marker"), QFile::encodeName(work) + "\n");
        QVERIFY(QFileInfo(work + "/vesk_messenger").isExecutable());
    }
};

QTEST_GUILESS_MAIN(TestInstallerScripts)
#include "tst_installer_scripts.moc"
