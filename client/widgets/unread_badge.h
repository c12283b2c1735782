#pragma once

#include "theme/app_theme.h"

#include <QPointF>
#include <QString>
#include <QWidget>

class QPainter;

// The count of unread messages: a small pill in the error colour with the number in
// white, ringed in the surface it sits on. Drawn the same by list delegates and widgets.
namespace unread_badge {

// "3 непрочитанных": what a screen reader says for a count.
QString accessibleName(int count);
// "99+" past 99.
QString text(int count);
// The pill's size for a count.
QSize size(int count);
// The pill with its top-right corner at `topRight`.
void paint(QPainter& painter, const QPointF& topRight, int count, const Palette& palette);

} // namespace unread_badge

// The pill as a widget of its own, hidden while the count is 0, named for screen readers.
class UnreadBadge : public QWidget {
    Q_OBJECT
public:
    explicit UnreadBadge(QWidget* parent = nullptr);

    void setCount(int count);
    int count() const { return _count; }
    void restyle(const Palette& palette);

    QSize sizeHint() const override { return unread_badge::size(_count); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _count = 0;
    Palette _palette = Palette::dark();
};
