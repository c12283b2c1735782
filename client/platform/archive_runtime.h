#pragma once

#include <archive.h>
#include <archive_entry.h>

// The archive library, loaded when an update is installed rather than with the program:
// it and the compression libraries it pulls in would cost every start. Thread-safe.
namespace archive_runtime {

// The entry points the ZIP unpacker calls, resolved from the loaded library.
struct Api {
    decltype(&archive_read_new) readNew;
    decltype(&archive_read_support_format_zip) readSupportFormatZip;
    decltype(&archive_read_open_filename) readOpenFilename;
    decltype(&archive_read_next_header) readNextHeader;
    decltype(&archive_read_data_block) readDataBlock;
    decltype(&archive_read_free) readFree;
    decltype(&archive_write_disk_new) writeDiskNew;
    decltype(&archive_write_disk_set_options) writeDiskSetOptions;
    decltype(&archive_write_header) writeHeader;
    decltype(&archive_write_data_block) writeDataBlock;
    decltype(&archive_write_finish_entry) writeFinishEntry;
    decltype(&archive_write_close) writeClose;
    decltype(&archive_write_free) writeFree;
    decltype(&archive_entry_pathname) entryPathname;
    decltype(&archive_entry_hardlink) entryHardlink;
    decltype(&archive_entry_symlink) entrySymlink;
    decltype(&archive_entry_filetype) entryFiletype;
    decltype(&archive_entry_size) entrySize;
    decltype(&archive_entry_set_pathname) entrySetPathname;
    decltype(&archive_entry_set_hardlink) entrySetHardlink;
};

// The library's entry points; null when it is missing or of another major version.
const Api* api();

} // namespace archive_runtime
