#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

// A session description as WebRTC exchanges it: the SDP text and "offer" or "answer".
struct SessionDescription {
    QString sdp;
    QString type;
};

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
