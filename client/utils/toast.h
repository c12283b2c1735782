#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QTimer;

// Shows a transient notice at the bottom of `context`'s window for 3 s, replacing
// any notice already shown there. Background: `color` (black when none) at 85 % opacity.
void showToast(QWidget* context, const QString& message,
               std::optional<QColor> color = std::nullopt);

// The notice itself: a flat, rounded, floating box with centred white text, a child
// of the window it is shown on. Exposed so tests can read it.
class Toast : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 3000;
    static constexpr int kSideMargin = 60;
    static constexpr int kTopMargin = 60;
    static constexpr int kBottomMargin = 0;

    Toast(QWidget* window, const QString& message, const QColor& background);

    // The notice currently shown on `window`, if any.
    static Toast* current(const QWidget* window);

    QString message() const;
    QColor background() const { return _background; }
    QTimer* timer() const { return _timer; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();

    QColor _background;
    QLabel* _label;
    QTimer* _timer;
};
