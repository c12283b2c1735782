#pragma once

class AvatarRepository;
class UserRepository;

// Avatars stored inside user records by earlier versions (data: addresses) move to the
// avatar store once, at start; stored values that are no picture of the four formats,
// or addresses elsewhere, are dropped, as an upload of them would now be refused.
void adoptStoredAvatars(UserRepository& users, AvatarRepository& avatars);
