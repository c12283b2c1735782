#pragma once

#include "utils/result_slot.h"

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

class QFrame;
class QPropertyAnimation;

// A modal sheet rising from the bottom of a window over a dimmed backdrop: a drag
// handle, then one entry per choice (icon and label). Choosing an entry closes the
// sheet and yields its index; a click on the backdrop, Escape or a drag down closes it
// with -1.
class BottomSheet : public QWidget {
    Q_OBJECT
public:
    // The application sheet colours an entry's label and its hover by its tone.
    enum class Tone { Plain, Danger };
    struct Entry {
        QString icon; // Material Icons name
        QString label;
        QColor iconColor;
        Tone tone = Tone::Plain;
    };

    static constexpr int kRiseMs = 200;

    // Shows the sheet over `window` and completes once it has closed.
    static QCoro::Task<int> choose(QWidget* window, QList<Entry> entries);
    // The sheet open over `window`, if any.
    static BottomSheet* current(const QWidget* window);

    BottomSheet(QWidget* window, const QList<Entry>& entries);
    // Gone with its window: nothing was chosen.
    ~BottomSheet() override;

    QFrame* panel() const { return _panel; }
    // Closes the sheet with `index` (-1: nothing chosen). Only the first call counts.
    void finish(int index);

Q_SIGNALS:
    void finished(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Tab cycles through the entries only: the sheet is modal.
    bool focusNextPrevChild(bool next) override;

private:
    QRect _panelGeometry() const;

    QFrame* _panel;
    QPropertyAnimation* _rise;
    QPoint _dragStart;
    bool _finished = false;
    std::shared_ptr<ResultSlot<int>> _result = ResultSlot<int>::create();
};
