/*
 * Builds a plain page from a title and a list of lines: a bar with a back button on top, the lines
 * under it, then the buttons that addAction() appends. The constructor lays everything out once
 * and keeps the body layout, so a button added later lands below what is already there. Colours
 * are applied in a separate step, at the end of construction and again on each theme change.
 */
#include "screens/placeholder_page.h"

#include "app/app_scope.h"
#include "app/navigator.h"
#include "theme/app_theme.h"
#include "theme/stylesheet.h"
#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(AppScope& scope, const QString& title, const QStringList& details,
                                 QWidget* parent)
    : QWidget(parent), _scope(scope), _title(title), _details(details), _body(new QVBoxLayout) {
    setObjectName(QStringLiteral("placeholderPage"));
    // A QWidget subclass paints no style-sheet background without this attribute, so the page rule
    // set in _restyle() would not show.
    setAttribute(Qt::WA_StyledBackground);
    auto* bar = new QWidget(this);
    bar->setProperty("appBar", true);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(56);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("back"));
    back->setAccessibleName(QStringLiteral("Назад"));
    back->setToolTip(QStringLiteral("Назад"));
    back->setIconSize(QSize(24, 24));
    back->setCursor(Qt::PointingHandCursor);
    back->setFocusPolicy(Qt::StrongFocus);
    auto* heading = new QLabel(title, bar);
    heading->setProperty("appBarTitle", true);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 16, 0);
    barRow->setSpacing(12);
    barRow->addWidget(back);
    barRow->addWidget(heading, 1);

    _body->setContentsMargins(24, 24, 24, 24);
    _body->setSpacing(8);
    for (const QString& line : details) {
        auto* label = new QLabel(line, this);
        label->setObjectName(QStringLiteral("detail"));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        _body->addWidget(label);
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(bar);
    column->addLayout(_body);
    // Takes the spare height, which keeps the body right under the bar. Later buttons go into the
    // nested `_body`, so they still come above this stretch.
    column->addStretch(1);

    // Pops only while this page is on top; otherwise a late click would close whatever page has
    // covered it.
    connect(back, &QToolButton::clicked, this, [this] {
        if (_scope.nav.top() == this)
            _scope.nav.pop();
    });
    connect(&_scope.theme, &AppTheme::changed, this, &PlaceholderPage::_restyle);
    _restyle();
}

void PlaceholderPage::addAction(const QString& text, std::function<void()> run) {
    auto* button = new QPushButton(text, this);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    // `run` must hold a callable, since it is invoked without a check. The connection owns it from
    // here on.
    connect(button, &QPushButton::clicked, this, [run = std::move(run)] { run(); });
    _body->addSpacing(16);
    _body->addWidget(button, 0, Qt::AlignLeft);
}

void PlaceholderPage::_restyle() {
    const Palette p = _scope.theme.palette();
    setStyleSheet(QStringLiteral("#placeholderPage { background: %1; } QLabel#detail { color: %2; "
                                 "font-size: 15px; }")
                      .arg(cssColor(p.pageBackground), cssColor(p.textColor)));
    // The icon is made for one text colour, so a theme change needs a new one.
    if (auto* back = findChild<QToolButton*>(QStringLiteral("back")))
        back->setIcon(icon(QStringLiteral("arrow_back"), p.textColor, 24));
}
