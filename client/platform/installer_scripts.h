#pragma once

#include <QString>

// The texts that hand an update over to the installed copy. Pure functions, so every
// platform's text is checked on every platform. Every line ends in a single line feed.
namespace platform {

// The PowerShell command that unpacks `archive` into `unpackDir` (native paths). The
// paths are literal: single quotes and -LiteralPath keep "$", "`" and "[" as they are.
QString expandArchiveCommand(const QString& archive, const QString& unpackDir);

// The batch script: wait 2 s, copy the unpacked files over `workDir`, start
// "vesk_messenger.exe" from there, delete itself. Native (backslash) paths.
QString batchInstallerScript(const QString& unpackDir, const QString& workDir);

// The same steps as a POSIX sh script, for the executable "vesk_messenger".
QString shInstallerScript(const QString& unpackDir, const QString& workDir, int waitSeconds = 2);

} // namespace platform
