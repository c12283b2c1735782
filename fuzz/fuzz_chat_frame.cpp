// A chat connection's text frame, read as the client reads it: decoded from UTF-8 into
// text, parsed as an object, then read into a chat event.
#include "services/chat_events.h"
#include "services/json_text.h"

#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto frame = json_text::parseObject(text.toStdString());
    if (!frame)
        return 0;
    const auto event = chat_events::read(*frame);
    (void)event;
    return 0;
}
