/*
 * Plays a WebRTC engine without media or network: its coroutines return made-up descriptions, keep
 * what they are given for a test to look at, and throw RtcError when the connection is closed or a
 * failure text is set for that step.
 */
#include "support/fake_rtc_engine.h"

#include <QCoroSignal>

// The exception is held in the task and reaches the caller on awaiting it. A closed connection
// reports "closed" even if failOffer is set.
QCoro::Task<SessionDescription> FakePeerConnection::createOffer() {
    if (closed || !failOffer.isEmpty())
        throw RtcError(closed ? QStringLiteral("closed") : failOffer);
    co_return SessionDescription{QStringLiteral("offer-sdp-%1").arg(serial), SdpType::Offer};
}

QCoro::Task<SessionDescription> FakePeerConnection::createAnswer() {
    if (closed || !failAnswer.isEmpty())
        throw RtcError(closed ? QStringLiteral("closed") : failAnswer);
    co_return SessionDescription{QStringLiteral("answer-sdp-%1").arg(serial), SdpType::Answer};
}

QCoro::Task<void> FakePeerConnection::setLocalDescription(SessionDescription description) {
    if (closed)
        throw RtcError(QStringLiteral("closed"));
    local = std::move(description);
    co_return;
}

QCoro::Task<void> FakePeerConnection::setRemoteDescription(SessionDescription description) {
    if (closed || !failRemote.isEmpty())
        throw RtcError(closed ? QStringLiteral("closed") : failRemote);
    remote = std::move(description);
    co_return;
}

QCoro::Task<void> FakePeerConnection::addCandidate(IceCandidate candidate) {
    if (closed)
        throw RtcError(QStringLiteral("closed"));
    candidates.append(std::move(candidate));
    co_return;
}

QCoro::Task<std::unique_ptr<LocalStream>> FakeRtcEngine::getUserMedia() {
    ++captures;
    if (!captureError.isEmpty())
        throw RtcError(captureError);
    auto s = std::make_unique<FakeStream>();
    s->track.stopCounter = &stoppedTracks;
    // Ownership goes to the caller with the return; the engine only notes where the latest stream
    // is.
    stream = s.get();
    co_return s;
}

QCoro::Task<std::unique_ptr<PeerConnection>> FakeRtcEngine::createPeerConnection(RtcConfig config) {
    // The serial is taken after the wait, so held creations are numbered in the order they resume,
    // starting at 1.
    if (_holding)
        co_await qCoro(this, &FakeRtcEngine::creationsReleased);
    auto pc = std::make_unique<FakePeerConnection>(std::move(config), int(created.size()) + 1);
    created.append(pc.get());
    co_return pc;
}
