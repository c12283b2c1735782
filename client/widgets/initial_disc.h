#pragma once

#include "theme/colour_tokens.h"

#include <QRectF>
#include <QString>

class QPainter;

// The initial an avatar without a picture shows: the first character of `name`,
// upper-cased, or "?" for an empty name.
QString avatarInitial(const QString& name);

// The round initial of `name` on `fill` (left to right): white, bold, 0.4 of the diameter.
// Avatars and chat bubbles both draw their initials with it.
void paintInitialDisc(QPainter& painter, const QRectF& circle, const QString& name,
                      const tokens::Gradient& fill);
