// The client's record readers on any JSON the service might send.
#include "models/friend_request_model.h"
#include "models/group_model.h"
#include "models/message_model.h"
#include "models/user_model.h"
#include "services/json_text.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace {

template <class Model> void readAs(const nlohmann::ordered_json& value) {
    try {
        const Model model = Model::fromCloudflare(value);
        (void)model;
    } catch (const std::runtime_error&) {
        // A refused record is the expected outcome for most inputs.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto value =
        json_text::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value)
        return 0;
    readAs<UserModel>(*value);
    readAs<MessageModel>(*value);
    readAs<GroupModel>(*value);
    readAs<FriendRequestModel>(*value);
    return 0;
}
