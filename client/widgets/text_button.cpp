#include "widgets/text_button.h"

#include "theme/stylesheet.h"
#include "widgets/icons.h"

TextButton::TextButton(const QString& text, QWidget* parent, QString iconName)
    : QPushButton(text, parent), _iconName(std::move(iconName)) {
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    setTone(Tone::Accent);
}

void TextButton::setTone(Tone tone, const QColor& iconColor) {
    static const char* const names[] = {"accent", "muted", "quiet", "cancel", "danger"};
    setStyleState(this, "tone", QLatin1String(names[int(tone)]));
    if (!_iconName.isEmpty() && iconColor.isValid()) {
        setIcon(::icon(_iconName, iconColor, 20));
        setIconSize(QSize(20, 20));
    }
}
