/*
 * Translates between the JSON frames of a voice room and typed signals, in both directions. read()
 * picks a reader by the frame's "type"; the readers test the JSON type of a value before taking
 * it, so a badly typed field gives an empty result instead of an exception. The writers only build
 * JSON and leave sending to the caller. The functions share no state and can be called in any
 * order.
 */
#include "services/voice_signals.h"

#include "models/json_fields.h"

#include <limits>

namespace voice_signals {
namespace {

using Json = nlohmann::ordered_json;

// An absent key and a value of another type read alike as nothing. The is_string() test has to
// come before get_ref(), which throws on a type mismatch.
std::optional<QString> stringAt(const Json& object, const char* key) {
    const auto value = object.find(key);
    if (value == object.end() || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string&>());
}

std::optional<Signal> readParticipants(const Json& frame) {
    Participants list;
    const Json* users = json_fields::find(frame, "users");
    if (!users)
        return list;
    // Only a list that is not there counts as empty. A value such as "users": 5 is malformed and
    // gives no signal, so it cannot be mistaken for an empty room.
    if (!users->is_array())
        return std::nullopt;
    for (const Json& user : *users) {
        const std::optional<QString> uid = user.is_object() ? stringAt(user, "uid") : std::nullopt;
        // One unreadable member and the whole list changes nothing.
        if (!uid)
            return std::nullopt;
        list.ids.append(*uid);
    }
    return list;
}

// Reading a candidate cannot fail as a whole: each field that is absent or of the wrong type stays
// unset on its own, and the others are kept.
IceCandidate readCandidate(const Json& c) {
    IceCandidate candidate;
    candidate.candidate = stringAt(c, "candidate");
    candidate.sdpMid = stringAt(c, "sdpMid");
    const auto index = c.find("sdpMLineIndex");
    if (index != c.end() && index->is_number_integer()) {
        // Read at 64 bits first, so that the range test sees the number before it is narrowed to
        // int: 0 and 2147483647 are kept, while -1 and 2147483648 leave the index unset.
        const auto value = index->get<long long>();
        if (value >= 0 && value <= std::numeric_limits<int>::max())
            candidate.sdpMLineIndex = int(value);
    }
    return candidate;
}

std::optional<Signal> readSignal(const Json& frame) {
    const std::optional<QString> from = stringAt(frame, "from");
    if (!from)
        return std::nullopt;
    // With both keys, the candidate counts.
    if (const Json* c = json_fields::find(frame, "candidate"))
        return c->is_object() ? std::optional<Signal>(Candidate{*from, readCandidate(*c)})
                              : std::nullopt;
    const Json* d = json_fields::find(frame, "sdp");
    if (!d || !d->is_object())
        return std::nullopt;
    // A missing type becomes an empty string, which matches neither name below and so gives no
    // signal. A missing "sdp" text is accepted as an empty one.
    const QString type = stringAt(*d, "type").value_or(QString());
    SessionDescription description{stringAt(*d, "sdp").value_or(QString())};
    if (type == QLatin1String("offer"))
        description.type = SdpType::Offer;
    else if (type == QLatin1String("answer"))
        description.type = SdpType::Answer;
    else
        return std::nullopt;
    return Description{*from, std::move(description)};
}

Json signalTo(const QString& to) {
    Json message = Json::object();
    message["type"] = "signal";
    message["to"] = to.toStdString();
    return message;
}

// A default-constructed Json is null, so the key is still written when the text is absent.
Json orNull(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json();
}

} // namespace

std::optional<Signal> read(const Json& frame) {
    const std::optional<QString> type = stringAt(frame, "type");
    if (!type)
        return std::nullopt;
    if (*type == QLatin1String("participants"))
        return readParticipants(frame);
    if (*type == QLatin1String("signal"))
        return readSignal(frame);
    // Without a readable "uid" this falls through to the final return, as an unknown type does.
    if (*type == QLatin1String("user_left")) {
        if (const std::optional<QString> uid = stringAt(frame, "uid"))
            return UserLeft{*uid};
    }
    return std::nullopt;
}

Json description(const QString& to, const SessionDescription& description) {
    Json message = signalTo(to);
    Json sdp = Json::object();
    sdp["sdp"] = description.sdp.toStdString();
    sdp["type"] = description.type == SdpType::Offer ? "offer" : "answer";
    message["sdp"] = std::move(sdp);
    return message;
}

Json candidate(const QString& to, const IceCandidate& candidate) {
    Json message = signalTo(to);
    Json c = Json::object();
    c["candidate"] = orNull(candidate.candidate);
    c["sdpMid"] = orNull(candidate.sdpMid);
    c["sdpMLineIndex"] = candidate.sdpMLineIndex ? Json(*candidate.sdpMLineIndex) : Json();
    message["candidate"] = std::move(c);
    return message;
}

Json mute(const QString& uid, bool muted) {
    Json message = Json::object();
    message["type"] = "mute";
    message["uid"] = uid.toStdString();
    message["muted"] = muted;
    return message;
}

Json leave(const QString& uid) {
    Json message = Json::object();
    message["type"] = "leave";
    message["uid"] = uid.toStdString();
    return message;
}

} // namespace voice_signals
