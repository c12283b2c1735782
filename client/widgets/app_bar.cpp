/*
 * Lays out a page's top bar as one row: back button, title, then any added action. Clicks on the
 * button are passed on as the bar's own signal, and the button has no icon until restyle supplies
 * a palette.
 */
#include "widgets/app_bar.h"

#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

AppBar::AppBar(const QString& title, QWidget* parent)
    : QWidget(parent), _back(new QToolButton(this)), _title(new QLabel(title, this)) {
    setObjectName(QStringLiteral("appBar"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(kHeight);
    _back->setAccessibleName(QStringLiteral("Назад"));
    _back->setToolTip(QStringLiteral("Назад"));
    _back->setIconSize(QSize(24, 24));
    _back->setCursor(Qt::PointingHandCursor);
    _back->setFocusPolicy(Qt::StrongFocus);
    _title->setObjectName(QStringLiteral("appBarTitle"));
    // Keeps markup in a title from being interpreted.
    _title->setTextFormat(Qt::PlainText);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(12);
    row->addWidget(_back);
    row->addWidget(_title, 1);
    connect(_back, &QToolButton::clicked, this, &AppBar::backClicked);
}

void AppBar::setAction(QWidget* action) {
    action->setParent(this);
    // Lands after the stretched title; a second call adds another widget and replaces nothing.
    layout()->addWidget(action);
}

void AppBar::restyle(const Palette& p) {
    _back->setIcon(icon(QStringLiteral("arrow_back"), p.textColor, 24));
}
