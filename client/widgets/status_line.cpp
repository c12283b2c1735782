#include "widgets/status_line.h"

StatusLine::StatusLine(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    hide();
}
