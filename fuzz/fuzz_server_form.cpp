// Form bodies and query strings as the service reads them.
#include "http/url_encoded.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const UrlEncodedPairs pairs = parseUrlEncoded(text);
    (void)urlEncodedValue(pairs, QStringLiteral("avatar"));
    return 0;
}
