#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Whole-file reads and writes for tests that build their own fixtures on disk.
namespace test_files {

// Writes `bytes` to `path`; with `perms`, also sets them.
inline bool write(const QString& path, const QByteArray& bytes, QFile::Permissions perms = {}) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    return perms == QFile::Permissions{} || file.setPermissions(perms);
}

// The file's bytes; empty when it cannot be read.
inline QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace test_files
