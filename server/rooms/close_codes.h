#pragma once

// Close codes of the realtime rooms (the 4000 range is free for applications).
namespace CloseCode {

constexpr int kBadJoin = 4400;      // first frame is not a valid join message
constexpr int kUnauthorized = 4401; // no or unknown bearer token on the handshake
constexpr int kForbidden = 4403;    // room not open to the user, or a foreign uid
constexpr int kJoinTimeout = 4408;  // no join message in time
constexpr int kReplaced = 4409;     // the same user joined the voice room again

} // namespace CloseCode
