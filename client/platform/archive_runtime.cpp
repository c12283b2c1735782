/*
 * Opens the archive library at run time and hands out a table of its functions. The first call of
 * `api` runs `load`, which opens the library, resolves each symbol into the table and compares
 * versions; later calls return the same pointer. A failure is kept too: if the first call gives
 * null, it stays null until the process ends.
 */
#include "platform/archive_runtime.h"

#include "utils/library_symbols.h"

namespace archive_runtime {

namespace {

const Api* load() {
    static QLibrary library;
    // 13 is the version in the library's file name, libarchive.so.13 on Linux, not the release
    // number compared below.
    library.setFileNameAndVersion(QStringLiteral("archive"), 13);
    if (!library.load())
        return nullptr;
    decltype(&archive_version_number) version = nullptr;
    // Static because callers receive its address. A failed lookup can leave it partly filled, but
    // then null is returned and the table is not handed out.
    static Api api{};
    // The chain stops at the first symbol not found, and `version` is called below only when the
    // whole chain held, so not while it is null. The division keeps the major number: 3007002 /
    // 1000000 gives 3.
    const bool resolved =
        resolveSymbol(library, "archive_version_number", version) &&
        resolveSymbol(library, "archive_read_new", api.readNew) &&
        resolveSymbol(library, "archive_read_support_format_zip", api.readSupportFormatZip) &&
        resolveSymbol(library, "archive_read_open_filename", api.readOpenFilename) &&
        resolveSymbol(library, "archive_read_next_header", api.readNextHeader) &&
        resolveSymbol(library, "archive_read_data_block", api.readDataBlock) &&
        resolveSymbol(library, "archive_read_free", api.readFree) &&
        resolveSymbol(library, "archive_write_disk_new", api.writeDiskNew) &&
        resolveSymbol(library, "archive_write_disk_set_options", api.writeDiskSetOptions) &&
        resolveSymbol(library, "archive_write_header", api.writeHeader) &&
        resolveSymbol(library, "archive_write_data_block", api.writeDataBlock) &&
        resolveSymbol(library, "archive_write_finish_entry", api.writeFinishEntry) &&
        resolveSymbol(library, "archive_write_close", api.writeClose) &&
        resolveSymbol(library, "archive_write_free", api.writeFree) &&
        resolveSymbol(library, "archive_entry_pathname", api.entryPathname) &&
        resolveSymbol(library, "archive_entry_hardlink", api.entryHardlink) &&
        resolveSymbol(library, "archive_entry_symlink", api.entrySymlink) &&
        resolveSymbol(library, "archive_entry_filetype", api.entryFiletype) &&
        resolveSymbol(library, "archive_entry_size", api.entrySize) &&
        resolveSymbol(library, "archive_entry_set_pathname", api.entrySetPathname) &&
        resolveSymbol(library, "archive_entry_set_hardlink", api.entrySetHardlink);
    // Version 3.x, the ABI these headers describe (the number is major * 1,000,000 + ...).
    if (!resolved || version() / 1000000 != ARCHIVE_VERSION_NUMBER / 1000000)
        return nullptr;
    return &api;
}

} // namespace

const Api* api() {
    // Loaded by the first caller; the others wait for it.
    static const Api* const loaded = load();
    return loaded;
}

} // namespace archive_runtime
