#pragma once

#include <QCoroTask>
#include <memory>

class AuthService;
class UpdateState;
class VeskApp;

// The steps after the single-instance lock, each finished before the next: the session
// restore, the version check (its offer kept in `updates`), then the window in `root`.
QCoro::Task<void> startUp(AuthService& auth, UpdateState& updates, std::unique_ptr<VeskApp>& root);
