#include "screens/home/text_button.h"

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

void TextButton::setColor(const QColor& color) {
    setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; "
                                 "border-radius: 8px; padding: 8px 12px; font-weight: 600; "
                                 "font-size: 14px; }"
                                 "QPushButton:hover, QPushButton:focus { background: %2; }")
                      .arg(cssColor(color), cssColor(withOpacity(color, 0.12))));
    if (!_iconName.isEmpty()) {
        setIcon(::icon(_iconName, color, 20));
        setIconSize(QSize(20, 20));
    }
}
