#include "platform/zip_unpack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <archive.h>
#include <archive_entry.h>
#include <memory>

namespace platform {
namespace {

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadCloser>;
using Writer = std::unique_ptr<archive, WriteCloser>;

Reader openZip(const QString& path) {
    Reader reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 64 * 1024) !=
        ARCHIVE_OK) {
        return nullptr;
    }
    return reader;
}

// A relative path that stays below the root: no leading "/", no ".." segment.
bool staysInside(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    const QString clean = QDir::cleanPath(path);
    return clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../")) &&
           !path.split(QLatin1Char('/')).contains(QLatin1String(".."));
}

bool entryIsSafe(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    const QString path = name ? QFile::decodeName(name) : QString();
    if (!staysInside(path))
        return false;
    if (const char* hardlink = archive_entry_hardlink(entry))
        return staysInside(QFile::decodeName(hardlink));
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
        return true;
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (!target)
            return false;
        // The target as seen from the link's own folder.
        const QString link = QFile::decodeName(target);
        const QString parent = QFileInfo(path).path();
        const QString fromRoot =
            parent == QLatin1String(".") ? link : parent + QLatin1Char('/') + link;
        return !link.startsWith(QLatin1Char('/')) && staysInside(fromRoot);
    }
    default:
        return false;
    }
}

// A first pass over every entry, so a refused archive writes nothing at all.
bool allEntriesSafe(const QString& archivePath) {
    Reader reader = openZip(archivePath);
    if (!reader)
        return false;
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (!entryIsSafe(entry))
            return false;
    }
    return status == ARCHIVE_EOF;
}

bool copyData(archive* from, archive* to) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int status;
    while ((status = archive_read_data_block(from, &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(to, block, size, offset) != ARCHIVE_OK)
            return false;
    }
    return status == ARCHIVE_EOF;
}

} // namespace

bool unpackZip(const QString& archivePath, const QString& destination) {
    const QString root = QFileInfo(destination).canonicalFilePath();
    if (root.isEmpty() || !allEntriesSafe(archivePath))
        return false;
    Reader reader = openZip(archivePath);
    if (!reader)
        return false;
    const QByteArray rootBytes = QFile::encodeName(root) + '/';
    Writer writer(archive_write_disk_new());
    // Belt and braces: libarchive also refuses ".." and writing through links.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (!entryIsSafe(entry))
            return false;
        const QByteArray target = rootBytes + archive_entry_pathname(entry);
        archive_entry_set_pathname(entry, target.constData());
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            const QByteArray linkTarget = rootBytes + hardlink;
            archive_entry_set_hardlink(entry, linkTarget.constData());
        }
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return false;
        if (archive_entry_size(entry) > 0 && !copyData(reader.get(), writer.get()))
            return false;
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return false;
    }
    return status == ARCHIVE_EOF && archive_write_close(writer.get()) == ARCHIVE_OK;
}

} // namespace platform
