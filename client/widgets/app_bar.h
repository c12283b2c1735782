#pragma once

#include "theme/app_theme.h"

#include <QWidget>

class QLabel;
class QToolButton;

// The bar at the top of a full page: the back control, the title, and an optional action
// at the right end.
class AppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;

    explicit AppBar(const QString& title, QWidget* parent = nullptr);

    // Puts `action` at the right end; the bar takes it over.
    void setAction(QWidget* action);
    void restyle(const Palette& p);

    QLabel* titleLabel() const { return _title; }

Q_SIGNALS:
    void backClicked();

private:
    QToolButton* _back;
    QLabel* _title;
};
