#pragma once

#include "theme/app_theme.h"
#include "utils/result_slot.h"

#include <QCoroTask>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QVBoxLayout;

// A modal dialog drawn inside the window: a dimmed backdrop over everything and a card
// in the middle. A click on the backdrop or Escape dismisses it without a result; while
// it is open, keyboard focus stays inside the card. It deletes itself when it closes.
class OverlayDialog : public QWidget {
    Q_OBJECT
public:
    // Opens at once over `window` (any widget of the window will do).
    OverlayDialog(QWidget* window, AppTheme& theme, const QString& title);
    ~OverlayDialog() override;

    // Completes when the dialog closes: the value given to `finish`, or none when it was
    // dismissed (also when the window goes away first).
    QCoro::Task<std::optional<QVariant>> result();

    QFrame* card() const { return _card; }
    QLabel* titleLabel() const { return _title; }
    // The column below the title where subclasses put their content and actions.
    QVBoxLayout* body() const { return _body; }

    void finish(const QVariant& value);
    void dismiss();

    // Off: neither a click outside nor Escape closes it; only its own buttons do.
    void setDismissable(bool dismissable) { _dismissable = dismissable; }

protected:
    // The card and title follow the application style sheet; subclasses restyle what
    // they paint themselves.
    virtual void restyle(const Palette& p);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    using State = ResultSlot<std::optional<QVariant>>;
    void _close(std::optional<QVariant> value);
    void _focusInside();

    AppTheme& _theme;
    std::shared_ptr<State> _state;
    QFrame* _card;
    QLabel* _title;
    QVBoxLayout* _body;
    bool _dismissable = true;
};
