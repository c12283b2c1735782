/*
 * Builds a page from a bar that stays in place and a scroll area under it, centring the column
 * with stretch factors alone.
 */
#include "widgets/full_page.h"

#include "theme/stylesheet.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

QScrollArea* layOutFullPage(QWidget* page, QWidget* bar, QWidget* column, const QString& name) {
    auto* content = new QWidget;
    content->setObjectName(name + QStringLiteral("Content"));
    setSurface(content, Surface::Page);
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(0, 0, 0, 0);
    // The column takes the width up to its maximum; the sides share the rest.
    centre->addStretch(1);
    // With a maximum of 600 in a page 1000 wide, the sides get 200 each.
    centre->addWidget(column, 100);
    centre->addStretch(1);
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(name + QStringLiteral("Scroll"));
    setSurface(scroll, Surface::Page);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width; otherwise the stretches would have no spare width
    // to share out.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(scroll, 1);
    return scroll;
}
