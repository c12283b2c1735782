#pragma once

#include <QColor>
#include <QString>
#include <optional>

class QWidget;

// Shows a transient notice at the bottom of `context`'s window for 3 s, replacing
// any notice already shown there. Background: `color` (black when none) at 85 % opacity.
void showToast(QWidget* context, const QString& message, std::optional<QColor> color = std::nullopt);
