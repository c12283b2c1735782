#pragma once

#include <QString>

class QScrollArea;
class QWidget;

// Lays `page` out as a full page: `bar` across the top, below it a scrolling area holding
// `column`, as wide as the page up to the column's maximum width and centred, on the page
// background. The scroll area is named `name` + "Scroll", its content `name` + "Content".
QScrollArea* layOutFullPage(QWidget* page, QWidget* bar, QWidget* column, const QString& name);
