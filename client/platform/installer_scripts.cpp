/*
 * Builds the texts of an update's unpack command and installer scripts by fitting paths into fixed
 * templates. Each path first goes through the quoting helper for the shell that will read it,
 * because PowerShell, cmd and sh escape differently. The package installers write or run the
 * results.
 */
#include "platform/installer_scripts.h"

namespace platform {
namespace {

// Inside single quotes PowerShell reads a doubled quote as one: it's becomes 'it''s'.
QString powershellLiteral(QString text) {
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("''")) +
           QLatin1Char('\'');
}

// cmd expands "%NAME%" even inside double quotes; "%%" is a literal percent sign.
// Windows paths cannot hold a double quote, so the quotes need no escaping.
QString batchPath(QString path) {
    return path.replace(QLatin1Char('%'), QLatin1String("%%"));
}

// A single-quoted sh string cannot hold a quote, so each one ends the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
QString shLiteral(QString text) {
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("'\\''")) +
           QLatin1Char('\'');
}

} // namespace

QString expandArchiveCommand(const QString& archive, const QString& unpackDir) {
    return QStringLiteral("Expand-Archive -LiteralPath %1 -DestinationPath %2 -Force")
        .arg(powershellLiteral(archive), powershellLiteral(unpackDir));
}

QString batchInstallerScript(const QString& unpackDir, const QString& workDir) {
    const QString unpack = batchPath(unpackDir);
    const QString work = batchPath(workDir);
    // One arg() call fills in both paths, so a "%1" that is part of a path is not taken for a
    // placeholder.
    return QStringLiteral("@echo off\n"
                          "timeout /t 2 /nobreak > nul\n"
                          "xcopy /e /y \"%1\\*\" \"%2\\\"\n"
                          "start \"\" \"%2\\vesk_messenger.exe\"\n"
                          "del \"%~f0\"\n")
        .arg(unpack, work);
}

QString shInstallerScript(const QString& unpackDir, const QString& workDir, int waitSeconds) {
    // The "/." makes cp copy the directory's contents, hidden files included, and not the
    // directory itself.
    const QString unpack = shLiteral(unpackDir + QStringLiteral("/."));
    const QString work = shLiteral(workDir);
    return QStringLiteral("#!/bin/sh\n"
                          "sleep %1\n"
                          "cp -R -f -p %2 %3/\n"
                          "cd %3 && ./vesk_messenger </dev/null >/dev/null 2>&1 &\n"
                          "rm -f -- \"$0\"\n")
        .arg(QString::number(waitSeconds), unpack, work);
}

} // namespace platform
