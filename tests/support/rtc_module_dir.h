#pragma once

#include <QString>

// Test programs live elsewhere than the voice engine module, which the client loads only
// from its own program's directory. Linking this (test code only) lets a test choose
// the directory; the shipped program has no such way.
namespace rtc_module_dir {

// Loads the module built with this tree.
void useBuilt();
// Loads the module from `directory` (absent, broken or foreign modules in the failure tests).
void use(const QString& directory);

} // namespace rtc_module_dir
