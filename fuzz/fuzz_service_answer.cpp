// The reader of every REST answer: status, content type and body as the network gives them.
// Input: two bytes of status, a content type up to the first newline, then the body.
#include "services/api_error.h"
#include "services/http_answer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const int status = 100 + (data[0] << 8 | data[1]) % 500;
    const QByteArray rest(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    const qsizetype newline = rest.indexOf('\n');
    const QByteArray contentType = newline < 0 ? QByteArray() : rest.left(newline);
    const QByteArray body = newline < 0 ? rest : rest.mid(newline + 1);
    try {
        const auto answer = readServiceAnswer(status, contentType, body);
        (void)answer;
    } catch (const ApiException&) {
    } catch (const ApiFailure&) {
    }
    return 0;
}
