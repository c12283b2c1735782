#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Writes ZIP archives for tests, including entries no honest packer would make.
struct ZipEntry {
    enum class Kind { File, Directory, Symlink };
    QByteArray path;
    QByteArray content; // file content, or the link target
    Kind kind = Kind::File;
    int mode = 0644;

    static ZipEntry file(QByteArray path, QByteArray content, int mode = 0644) {
        return {std::move(path), std::move(content), Kind::File, mode};
    }
    static ZipEntry directory(QByteArray path) {
        return {std::move(path), {}, Kind::Directory, 0755};
    }
    static ZipEntry symlink(QByteArray path, QByteArray target) {
        return {std::move(path), std::move(target), Kind::Symlink, 0777};
    }
};

// The archive's bytes; empty when libarchive refused to write it.
QByteArray makeZip(const QList<ZipEntry>& entries);

// A package as the publisher makes it: "vesk_messenger" is a stand-in that writes
// "marker" (its working directory and its arguments) into the folder it is started in.
QByteArray standInPackage();
