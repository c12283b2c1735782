#pragma once

#include <QString>

// Two names with the same key look the same on screen: the key ignores letter case,
// compatibility forms (full-width letters), invisible joiners and variation selectors,
// runs of spaces, and Cyrillic or Greek letters drawn like Latin ones.
namespace LookAlike {

QString key(const QString& name);

} // namespace LookAlike
