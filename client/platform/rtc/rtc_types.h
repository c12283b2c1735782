#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

enum class SdpType { Offer, Answer };

// A session description as WebRTC exchanges it: the SDP text and its type.
struct SessionDescription {
    QString sdp;
    SdpType type = SdpType::Offer;
};

// The state of a connection's ICE transport, as WebRTC names them.
enum class IceConnectionState { New, Checking, Connected, Completed, Disconnected, Failed, Closed };

enum class TrackKind { Audio, Video };

// One ICE candidate with the three fields of the signalling messages; any may be absent.
struct IceCandidate {
    std::optional<QString> candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
};

// What a peer connection is created with.
struct RtcConfig {
    QStringList stunUrls; // "stun:host:port", in order of preference
    QString sdpSemantics = QStringLiteral("unified-plan");
};

// What the user chose for the sound of a visit: devices (empty: the system default),
// volumes from 0 to 1, and the speaker switch (off silences everything received).
struct SoundSettings {
    QString inputDeviceId;
    QString outputDeviceId;
    double micVolume = 1.0;
    double speakerVolume = 1.0;
    bool speakerOn = true;

    bool operator==(const SoundSettings&) const = default;
};

// Which of the devices the user chose are missing, the system's default ones playing
// their part meanwhile.
struct DeviceFallback {
    bool microphone = false;
    bool speaker = false;

    bool any() const { return microphone || speaker; }
    bool operator==(const DeviceFallback&) const = default;
};

// A failure of the media stack: capture, description, negotiation, closed connection.
class RtcError : public std::exception {
public:
    explicit RtcError(QString message) : _message(std::move(message)), _utf8(_message.toUtf8()) {}
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};
