#include "widgets/crop/vips_runtime.h"

#include "utils/library_symbols.h"

namespace vips_runtime {

namespace {

const Api* load() {
    static QLibrary library;
    // The name of the C library on Linux, then on Windows.
    library.setFileNameAndVersion(QStringLiteral("vips"), 42);
    if (!library.load()) {
        library.setFileName(QStringLiteral("libvips-42"));
        if (!library.load())
            return nullptr;
    }
    decltype(&vips_version) version = nullptr;
    decltype(&vips_init) init = nullptr;
    decltype(&vips_cache_set_max) cacheSetMax = nullptr;
    static Api api{};
    const bool resolved = resolveSymbol(library, "vips_version", version) &&
                          resolveSymbol(library, "vips_init", init) &&
                          resolveSymbol(library, "vips_cache_set_max", cacheSetMax) &&
                          resolveSymbol(library, "vips_image_new_from_buffer", api.newFromBuffer) &&
                          resolveSymbol(library, "vips_image_get_width", api.width) &&
                          resolveSymbol(library, "vips_image_get_height", api.height) &&
                          resolveSymbol(library, "vips_image_hasalpha", api.hasAlpha) &&
                          resolveSymbol(library, "vips_autorot", api.autorot) &&
                          resolveSymbol(library, "vips_flatten", api.flatten) &&
                          resolveSymbol(library, "vips_colourspace", api.colourspace) &&
                          resolveSymbol(library, "vips_extract_area", api.extractArea) &&
                          resolveSymbol(library, "vips_embed", api.embed) &&
                          resolveSymbol(library, "vips_resize", api.resize) &&
                          resolveSymbol(library, "vips_jpegsave_buffer", api.jpegsaveBuffer) &&
                          resolveSymbol(library, "vips_error_clear", api.errorClear) &&
                          resolveSymbol(library, "g_object_unref", api.unref) &&
                          resolveSymbol(library, "g_free", api.free);
    // The same check as the library's own start-up macro: the ABI these headers describe.
    if (!resolved || version(3) - version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE ||
        init("vesk_messenger") != 0)
        return nullptr;
    // The loaders read our buffers without copying them; a cached operation could
    // outlive a buffer and later answer for a different one at the same address.
    cacheSetMax(0);
    return &api;
}

} // namespace

const Api* api() {
    // Loaded by the first caller; the others wait for it.
    static const Api* const loaded = load();
    return loaded;
}

} // namespace vips_runtime
