#include "widgets/status_line.h"

#include "theme/stylesheet.h"

StatusLine::StatusLine(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    hide();
}

void StatusLine::restyle(const QColor& text, const QColor& background) {
    setStyleSheet(QStringLiteral("color: %1; background: %2; font-size: 12px; padding: 4px 12px;")
                      .arg(cssColor(text), cssColor(background)));
}
