#pragma once

#include <QString>

class QFontMetrics;

// A name someone typed, as the text drawn for it: held in a directional isolate
// (FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE), so that direction marks inside it
// cannot reorder what is drawn around it, and elided to `width` with the ellipsis outside
// the isolate, where it still reads as the end of the name.
QString shownName(const QString& name, const QFontMetrics& metrics, int width);
