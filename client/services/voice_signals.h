#pragma once

#include "platform/rtc/rtc_types.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

// The frames of a voice room as typed values, read and written in one place. Anything
// the voice service does not act on (another type, a malformed frame) reads as nothing.
namespace voice_signals {

// The room's member ids, in the order listed; a missing or null list is empty.
struct Participants {
    QStringList ids;
};
// An offer or an answer from a peer.
struct Description {
    QString from;
    SessionDescription description;
};
struct Candidate {
    QString from;
    IceCandidate candidate;
};
struct UserLeft {
    QString uid;
};

using Signal = std::variant<Participants, Description, Candidate, UserLeft>;

std::optional<Signal> read(const nlohmann::ordered_json& frame);

// {"type": "signal", "to", "sdp": {"sdp", "type"}}
nlohmann::ordered_json description(const QString& to, const SessionDescription& description);
// {"type": "signal", "to", "candidate": {"candidate", "sdpMid", "sdpMLineIndex"}}, absent
// fields as null
nlohmann::ordered_json candidate(const QString& to, const IceCandidate& candidate);
nlohmann::ordered_json mute(const QString& uid, bool muted);
nlohmann::ordered_json leave(const QString& uid);

} // namespace voice_signals
