/*
 * Keeps each room's members in a list in order of entry and erases emptied rooms.
 */
#include "rooms/voice_directory.h"

void LocalVoiceDirectory::enter(const QString& room, const QString& uid) {
    // Prevents a duplicate and moves a returning member to the end.
    leave(room, uid);
    _rooms[room].append(uid);
}

void LocalVoiceDirectory::leave(const QString& room, const QString& uid) {
    const auto it = _rooms.find(room);
    if (it == _rooms.end())
        return;
    it->removeAll(uid);
    if (it->isEmpty())
        _rooms.erase(it);
}
