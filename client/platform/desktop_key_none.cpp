/*
 * Answers null for every key, so no watcher is ever made here.
 */
#include "platform/desktop_key.h"

std::unique_ptr<DesktopKey> DesktopKey::watch(int) {
    return nullptr;
}
