// The service's request-body reader and its typed field access.
#include "http/api_error.h"
#include "http/json_body.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    // The outer catch takes a body that parseObject refuses, and then no field is read. Only
    // ApiError counts as a refusal: any other exception leaves the function and ends the run.
    try {
        const Json object = JsonBody::parseObject(body);
        // Each reader has its own try, so a refusal by one still lets the other three see the same
        // key.
        for (const char* key : {"email", "text", "members", "accept", "name"}) {
            try {
                JsonBody::requireString(object, key);
            } catch (const ApiError&) {
            }
            try {
                JsonBody::optionalString(object, key);
            } catch (const ApiError&) {
            }
            try {
                JsonBody::requireBool(object, key);
            } catch (const ApiError&) {
            }
            try {
                JsonBody::optionalStringArray(object, key);
            } catch (const ApiError&) {
            }
        }
    } catch (const ApiError&) {
    }
    return 0;
}
