// Form bodies and query strings as the service reads them.
#include "http/api_error.h"
#include "http/url_encoded.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const UrlEncodedPairs pairs = parseUrlEncoded(text);
    try {
        (void)urlEncodedValue(pairs, QStringLiteral("avatar"));
    } catch (const ApiError&) {
        // A value the service refuses (a NUL inside).
    }
    return 0;
}
