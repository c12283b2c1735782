#include "widgets/text_button.h"

#include "theme/stylesheet.h"
#include "widgets/icons.h"

TextButton::TextButton(const QString& text, QWidget* parent, QString iconName)
    : QPushButton(text, parent), _iconName(std::move(iconName)) {
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    setColor(Qt::white);
}

void TextButton::setColor(const QColor& color, const QColor& focusColor) {
    const QColor strong = focusColor.isValid() ? focusColor : color;
    // Focus shows as a rounded ring, never the style's square focus frame.
    setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: 2px "
                       "solid transparent; border-radius: 8px; padding: 6px 10px; "
                       "font-weight: 600; font-size: 14px; outline: none; }"
                       "QPushButton:hover { background: %2; color: %3; }"
                       "QPushButton:focus { background: %2; color: %3; border-color: %4; }")
            .arg(cssColor(color), cssColor(withOpacity(strong, 0.12)), cssColor(strong),
                 cssColor(withOpacity(strong, 0.6))));
    if (!_iconName.isEmpty()) {
        setIcon(::icon(_iconName, color, 20));
        setIconSize(QSize(20, 20));
    }
}
