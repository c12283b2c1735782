/*
 * Appends candidates to one list per peer in order of arrival; a full table refuses only new
 * peers, while known ones can still add up to their own limit.
 */
#include "services/held_candidates.h"

bool HeldCandidates::hold(const QString& peerId, const IceCandidate& candidate) {
    auto it = _held.find(peerId);
    if (it == _held.end()) {
        if (_held.size() >= _peers)
            return false;
        it = _held.insert(peerId, {});
    }
    if (it->size() >= _perPeer)
        return false;
    it->append(candidate);
    return true;
}
