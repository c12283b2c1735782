#pragma once

#include <QColor>
#include <QString>

struct ToolkitTheme;

// A colour in the style-sheet syntax, alpha included ("#aarrggbb").
QString cssColor(const QColor& color);

// `color` with its alpha replaced by `opacity` (0..1).
QColor withOpacity(QColor color, qreal opacity);

// The application style sheet for one toolkit theme. Besides the standard widgets it
// styles a few marker properties other screens set on their widgets:
//   appBar="true"         a page's top bar (background and icon colour)
//   appBarTitle="true"    the title label inside an app bar (size 16)
//   card="true"           a card frame
//   divider="true"        a thin separator line
//   bottomSheet="true"    a bottom-sheet panel
//   surface="page|panel|raised"  a background in that palette role (see setSurface)
//   plainList="true"      a list view with no background or frame of its own
// and, through screenStyleSheet (screen_styles.h), the screens' own widgets by object name
// and the markers tab="on|off" (login tabs), focused (text fields), tone (text buttons,
// sheet entries) and look (profile fields).
QString appStyleSheet(const ToolkitTheme& theme);

class QWidget;

// The palette role a widget's background takes; the application style sheet paints it.
enum class Surface { Page, Panel, Raised };
void setSurface(QWidget* widget, Surface surface);

// Sets a marker property the application style sheet keys on (tab="on") and has the
// widget and its children styled again when its value changed: the sheet is not re-read
// on its own.
void setStyleState(QWidget* widget, const char* name, const QVariant& value);

// Marks a QFrame as a thin divider line in the palette's divider colour.
class QFrame;
void setDivider(QFrame* line);
