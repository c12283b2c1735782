#pragma once

#include "platform/rtc/rtc_types.h"

#include <QHash>
#include <QList>
#include <QString>

// ICE candidates that came before their connection or its remote description, kept per
// peer until they can be applied. Bounded: a peer (or a service) flooding candidates
// cannot grow it without limit; what does not fit is dropped.
class HeldCandidates {
public:
    explicit HeldCandidates(int perPeer = 64, int peers = 64) : _perPeer(perPeer), _peers(peers) {}

    // False when the candidate was dropped for want of room.
    bool hold(const QString& peerId, const IceCandidate& candidate);
    QList<IceCandidate> take(const QString& peerId) { return _held.take(peerId); }
    void drop(const QString& peerId) { _held.remove(peerId); }
    void clear() { _held.clear(); }
    int count(const QString& peerId) const { return int(_held.value(peerId).size()); }

private:
    int _perPeer;
    int _peers;
    QHash<QString, QList<IceCandidate>> _held;
};
