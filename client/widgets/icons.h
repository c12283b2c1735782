#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Material Icons by ligature name ("mail", "person", "visibility_off"), drawn in one
// colour. `size` is in logical pixels; the pixmap carries the given device pixel ratio.
QPixmap iconPixmap(const QString& name, const QColor& color, int size = 24,
                   qreal devicePixelRatio = 0);
QIcon icon(const QString& name, const QColor& color, int size = 24);
