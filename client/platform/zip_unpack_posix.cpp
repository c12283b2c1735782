/*
 * Extracts a ZIP through libarchive, whose functions are reached by a table obtained at run time.
 * The archive is read twice: a first pass only checks every entry's name, type and link target,
 * and a second one writes to disk. Reader and writer handles are owned by unique_ptrs, so every
 * early return frees them. A failure in the second pass can leave entries already written; a
 * refusal in the first leaves nothing.
 */
#include "platform/zip_unpack.h"

#include "platform/archive_runtime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

namespace platform {
namespace {

using archive_runtime::Api;

// The deleters carry the function table because freeing also goes through it, so the table must
// outlive every handle. unique_ptr skips the call for a null handle.
struct ReadCloser {
    const Api* lib;
    void operator()(archive* a) const { lib->readFree(a); }
};
struct WriteCloser {
    const Api* lib;
    void operator()(archive* a) const { lib->writeFree(a); }
};
using Reader = std::unique_ptr<archive, ReadCloser>;
using Writer = std::unique_ptr<archive, WriteCloser>;

Reader openZip(const Api& lib, const QString& path) {
    Reader reader(lib.readNew(), ReadCloser{&lib});
    lib.readSupportFormatZip(reader.get());
    if (lib.readOpenFilename(reader.get(), QFile::encodeName(path).constData(), 64 * 1024) !=
        ARCHIVE_OK) {
        // The handle that failed to open is freed as the local reader goes out of scope; callers
        // test for null.
        return Reader(nullptr, ReadCloser{&lib});
    }
    return reader;
}

// A relative path that stays below the root: no leading "/", no ".." segment.
bool staysInside(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    // Both tests matter to the result: "a/../b" cleans to plain "b", yet the split of the raw path
    // still finds the ".." and refuses it.
    const QString clean = QDir::cleanPath(path);
    return clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../")) &&
           !path.split(QLatin1Char('/')).contains(QLatin1String(".."));
}

bool entryIsSafe(const Api& lib, archive_entry* entry) {
    const char* name = lib.entryPathname(entry);
    // An entry without a name becomes an empty path, which staysInside refuses.
    const QString path = name ? QFile::decodeName(name) : QString();
    if (!staysInside(path))
        return false;
    // A hard link names another entry counted from the archive root, so its target is checked as
    // it stands, without the link's own folder.
    if (const char* hardlink = lib.entryHardlink(entry))
        return staysInside(QFile::decodeName(hardlink));
    switch (lib.entryFiletype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
        return true;
    case AE_IFLNK: {
        const char* target = lib.entrySymlink(entry);
        if (!target)
            return false;
        // The target as seen from the link's own folder.
        const QString link = QFile::decodeName(target);
        const QString parent = QFileInfo(path).path();
        // For "bin/run" pointing to "tool" this gives "bin/tool", which is accepted. Pointing to
        // "../tool" gives "bin/../tool", refused for its ".." segment.
        const QString fromRoot =
            parent == QLatin1String(".") ? link : parent + QLatin1Char('/') + link;
        return !link.startsWith(QLatin1Char('/')) && staysInside(fromRoot);
    }
    default:
        return false;
    }
}

// A first pass over every entry, so a refused archive writes nothing at all.
bool allEntriesSafe(const Api& lib, const QString& archivePath) {
    Reader reader = openZip(lib, archivePath);
    if (!reader)
        return false;
    archive_entry* entry = nullptr;
    int status;
    while ((status = lib.readNextHeader(reader.get(), &entry)) == ARCHIVE_OK) {
        if (!entryIsSafe(lib, entry))
            return false;
    }
    // The loop also stops on warnings and errors; only a clean end of the archive counts as
    // success.
    return status == ARCHIVE_EOF;
}

bool copyData(const Api& lib, archive* from, archive* to) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int status;
    while ((status = lib.readDataBlock(from, &block, &size, &offset)) == ARCHIVE_OK) {
        // Each block is written at the offset it was read with, so gaps between blocks keep their
        // size.
        if (lib.writeDataBlock(to, block, size, offset) != ARCHIVE_OK)
            return false;
    }
    return status == ARCHIVE_EOF;
}

} // namespace

bool unpackZip(const QString& archivePath, const QString& destination) {
    const Api* lib = archive_runtime::api();
    // Empty when the destination does not exist. Resolving its links here keeps the later symlink
    // check from tripping over a link in the destination's own path.
    const QString root = QFileInfo(destination).canonicalFilePath();
    if (!lib || root.isEmpty() || !allEntriesSafe(*lib, archivePath))
        return false;
    // The reader moves forward only, so the second pass needs a freshly opened one.
    Reader reader = openZip(*lib, archivePath);
    if (!reader)
        return false;
    const QByteArray rootBytes = QFile::encodeName(root) + '/';
    Writer writer(lib->writeDiskNew(), WriteCloser{lib});
    // Belt and braces: libarchive also refuses ".." and writing through links.
    lib->writeDiskSetOptions(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                               ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                               ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_entry* entry = nullptr;
    int status;
    while ((status = lib->readNextHeader(reader.get(), &entry)) == ARCHIVE_OK) {
        // Checked again because the file was opened anew and may differ from what the first pass
        // read.
        if (!entryIsSafe(*lib, entry))
            return false;
        const QByteArray target = rootBytes + lib->entryPathname(entry);
        lib->entrySetPathname(entry, target.constData());
        if (const char* hardlink = lib->entryHardlink(entry)) {
            // Hard link targets need the root in front just like names. Symlink targets stay
            // untouched, as they are resolved from the link's folder.
            const QByteArray linkTarget = rootBytes + hardlink;
            lib->entrySetHardlink(entry, linkTarget.constData());
        }
        if (lib->writeHeader(writer.get(), entry) != ARCHIVE_OK)
            return false;
        if (lib->entrySize(entry) > 0 && !copyData(*lib, reader.get(), writer.get()))
            return false;
        if (lib->writeFinishEntry(writer.get()) != ARCHIVE_OK)
            return false;
    }
    // Closing applies work the writer put off, such as directory times and modes, so its result
    // counts too.
    return status == ARCHIVE_EOF && lib->writeClose(writer.get()) == ARCHIVE_OK;
}

} // namespace platform
