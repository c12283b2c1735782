/*
 * Builds ZIP archives in memory with libarchive. makeZip writes a header for each entry, then the
 * data of non-empty files, and returns the finished bytes, or an empty array on a failed open,
 * header, data write or close. standInPackage uses it to make a small runnable package.
 */
#include "support/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <vector>

QByteArray makeZip(const QList<ZipEntry>& entries) {
    // A fixed 16 MiB ceiling for the whole archive; a write that does not fit fails, and the
    // result is empty.
    std::vector<char> buffer(16 * 1024 * 1024);
    size_t used = 0;
    std::unique_ptr<archive, decltype(&archive_write_free)> zip(archive_write_new(),
                                                                &archive_write_free);
    archive_write_set_format_zip(zip.get());
    if (archive_write_open_memory(zip.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        return {};
    for (const ZipEntry& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.constData());
        archive_entry_set_perm(entry.get(), e.mode);
        switch (e.kind) {
        case ZipEntry::Kind::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), e.content.size());
            break;
        case ZipEntry::Kind::Directory:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case ZipEntry::Kind::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            // A link's content is its target, stored in the header, so no data is written for it
            // below.
            archive_entry_set_symlink(entry.get(), e.content.constData());
            break;
        }
        if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK)
            return {};
        if (e.kind == ZipEntry::Kind::File && !e.content.isEmpty() &&
            archive_write_data(zip.get(), e.content.constData(), size_t(e.content.size())) < 0) {
            return {};
        }
    }
    // Closing writes the central directory, so it must succeed before used is read as the
    // archive's length.
    if (archive_write_close(zip.get()) != ARCHIVE_OK)
        return {};
    return QByteArray(buffer.data(), qsizetype(used));
}

QByteArray standInPackage() {
    // The script needs mode 0755 to be started directly. Its marker has two lines: the working
    // directory and the number of arguments.
    return makeZip({ZipEntry::file("vesk_messenger",
                                   "#!/bin/sh\nprintf '%s\\n' \"$(pwd)\" \"$#\" > marker\n", 0755),
                    ZipEntry::file("vesk-messenger.desktop", "[Desktop Entry]\nName=vesk-chat\n"),
                    ZipEntry::directory("icons"),
                    ZipEntry::file("icons/vesk-messenger.png", "png bytes")});
}
