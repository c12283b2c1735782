#pragma once

#include <vips/vips.h>

// The image codec library, loaded on first use rather than with the program: it pulls in
// some sixty libraries of its own, and only the avatar crop needs it. Thread-safe.
namespace vips_runtime {

// The entry points the avatar encoder calls, resolved from the loaded library.
struct Api {
    decltype(&vips_image_new_from_buffer) newFromBuffer;
    decltype(&vips_image_get_width) width;
    decltype(&vips_image_get_height) height;
    decltype(&vips_image_hasalpha) hasAlpha;
    decltype(&vips_autorot) autorot;
    decltype(&vips_flatten) flatten;
    decltype(&vips_colourspace) colourspace;
    decltype(&vips_extract_area) extractArea;
    decltype(&vips_embed) embed;
    decltype(&vips_resize) resize;
    decltype(&vips_jpegsave_buffer) jpegsaveBuffer;
    decltype(&vips_error_clear) errorClear;
    decltype(&g_object_unref) unref;
    decltype(&g_free) free;
};

// The library started and its entry points; null when it is missing, of another ABI or
// fails to start.
const Api* api();

} // namespace vips_runtime
