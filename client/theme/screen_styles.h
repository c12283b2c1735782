#pragma once

#include <QString>

struct Palette;

// The rules of the application style sheet for the screens' own widgets, keyed on
// object names and marker properties, in the colours of one palette.
QString screenStyleSheet(const Palette& palette);
