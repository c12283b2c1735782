/*
 * Turns a toolkit theme into the application style sheet and gives widgets the marker properties
 * its rules look for. The general rules are filled in here, and the screens' own rules are
 * appended from the theme's palette roles. The marker setters only store a property; setStyleState
 * also has the widget styled again, which a change on a widget already on screen needs.
 */
#include "theme/stylesheet.h"

#include "theme/screen_styles.h"
#include "theme/toolkit_theme.h"

#include <QFrame>
#include <QStyle>
#include <QVariant>
#include <QWidget>

QString cssColor(const QColor& color) {
    return color.name(QColor::HexArgb);
}

QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

// The attribute is needed because a plain QWidget subclass does not paint a style-sheet background
// by itself. The names are indexed by the enum value, so they must keep the order of Surface, with
// one entry for each.
void setSurface(QWidget* widget, Surface surface) {
    static const char* const names[] = {"page", "panel", "raised"};
    widget->setAttribute(Qt::WA_StyledBackground);
    widget->setProperty("surface", QLatin1String(names[int(surface)]));
}

void setStyleState(QWidget* widget, const char* name, const QVariant& value) {
    // Styling a whole subtree again is costly, so an unchanged value stops here.
    if (widget->property(name) == value)
        return;
    widget->setProperty(name, value);
    // The widget and what lies inside it: rules may key on an ancestor's property.
    QList<QWidget*> styled = widget->findChildren<QWidget*>();
    styled.prepend(widget);
    for (QWidget* w : styled) {
        // The new value must already be stored: unpolish drops the old look and polish matches the
        // rules against the current properties.
        w->style()->unpolish(w);
        w->style()->polish(w);
    }
    widget->update();
}

void setDivider(QFrame* line) {
    line->setProperty("divider", true);
}

QString appStyleSheet(const ToolkitTheme& t) {
    // Only the dark theme sets a sheet colour; the light one falls back to its surface. Menus use
    // this colour too.
    const QString sheet = t.bottomSheet ? cssColor(*t.bottomSheet) : cssColor(t.surface);
    const QString disabledFill = cssColor(withOpacity(t.onSurface, 0.12));
    const QString disabledText = cssColor(withOpacity(t.onSurface, 0.38));
    // Each arg() call gives its values to the lowest numbers still in the text: nine go to %1 to
    // %9, then eight to %10 to %17. Dropping the last use of a number would shift every value
    // after it.
    return QStringLiteral(R"(
QMainWindow, QDialog { background: %1; }
QScrollArea { border: none; background: transparent; }
QScrollArea > QWidget > QWidget { background: transparent; }
*[appBar="true"] { background: %2; color: %3; }
QLabel[appBarTitle="true"] { color: %3; font-size: %4px; }
QFrame[card="true"] { background: %5; border-radius: 12px; }
QFrame[divider="true"] { background: %6; border: none; min-height: 1px; max-height: 1px; }
*[bottomSheet="true"] { background: %7; }
*[surface="page"] { background: %15; }
*[surface="panel"] { background: %16; }
*[surface="raised"] { background: %17; }
QLineEdit, QTextEdit, QPlainTextEdit {
    background: %8; color: %9; border: none; border-radius: 8px; padding: 8px 12px;
    selection-background-color: %10; selection-color: %11;
}
QPushButton {
    background: %10; color: %11; border: none; border-radius: 8px; padding: 8px 16px;
}
QPushButton:disabled { background: %12; color: %13; }
QPushButton, QToolButton { outline: none; }
QToolButton { background: transparent; border: none; }
QMenu { background: %7; color: %9; border: 1px solid %6; }
QMenu::item:selected { background: %6; }
QToolTip { background: %5; color: %9; border: 1px solid %6; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }
QScrollBar::handle { background: %14; border-radius: 4px; min-height: 24px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)")
               .arg(cssColor(t.screenBackground), cssColor(t.appBarBackground),
                    cssColor(t.appBarForeground), QString::number(t.appBarTitleSize),
                    cssColor(t.card), cssColor(t.divider), sheet, cssColor(t.inputFill),
                    cssColor(t.onSurface))
               .arg(cssColor(t.primary), cssColor(t.onPrimary), disabledFill, disabledText,
                    cssColor(withOpacity(t.onSurface, 0.25)), cssColor(t.roles.pageBackground),
                    cssColor(t.roles.panel), cssColor(t.roles.raisedPanel)) +
           screenStyleSheet(t.roles);
}
