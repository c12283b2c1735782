#pragma once

class AuthService;
class AvatarLoader;
class AppTheme;
class DatabaseService;
class DraftStore;
class LiveSession;
class Navigator;
class SoundChoices;
class UpdateState;

// The shared objects the root offers to every screen for the life of the process.
// Screens receive it at construction instead of looking objects up globally.
struct AppScope {
    AuthService& auth;
    AppTheme& theme;
    DatabaseService& db;
    Navigator& nav;
    UpdateState& updates;
    // The pictures behind avatar addresses, shared by every avatar of the window.
    AvatarLoader& avatars;
    // What the user began in each chat, kept while the chat screens come and go.
    DraftStore& drafts;
    // The chosen sound devices and volumes; null where a page is built without them.
    SoundChoices* sound = nullptr;
    // The user stream and the unread counts; null where a page is built without them.
    LiveSession* live = nullptr;
};
