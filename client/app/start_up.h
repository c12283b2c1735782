#pragma once

#include <QCoroTask>
#include <functional>
#include <memory>

class AuthService;
class UpdateState;
class VeskApp;

// The steps after the single-instance lock, each finished before the next: the session
// restore, the version check (its offer kept in `updates`), then the window in `root`.
// `meanwhile` (the toolkit's fonts and style) runs once the session restore has asked the
// keychain, while its answer is on the way; it is done before any screen is built.
QCoro::Task<void> startUp(AuthService& auth, UpdateState& updates, std::unique_ptr<VeskApp>& root,
                          std::function<void()> meanwhile = {});
