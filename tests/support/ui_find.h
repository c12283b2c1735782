#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

// Finding widgets the way a screen reader sees them: by accessible name.
namespace ui {

// The widget of type T under `root` whose accessible name is `name`; visible ones only
// unless `visibleOnly` is false. Null when there is none.
template <class T = QWidget>
T* find(const QWidget* root, const QString& name, bool visibleOnly = true) {
    const auto all = root->findChildren<T*>();
    for (T* widget : all) {
        if (widget->accessibleName() == name && (!visibleOnly || widget->isVisibleTo(root)))
            return widget;
    }
    return nullptr;
}

inline QLineEdit* field(const QWidget* root, const QString& name, bool visibleOnly = true) {
    return find<QLineEdit>(root, name, visibleOnly);
}

// The visible label under `root` showing `text` (a label's own text is its name).
inline QLabel* label(const QWidget* root, const QString& text) {
    const auto all = root->findChildren<QLabel*>();
    for (QLabel* l : all) {
        if (l->text() == text && l->isVisibleTo(root))
            return l;
    }
    return nullptr;
}

inline QAbstractButton* button(const QWidget* root, const QString& name) {
    return find<QAbstractButton>(root, name);
}

// Accessible names of every button visible under `root`.
inline QStringList visibleButtons(const QWidget* root) {
    QStringList names;
    const auto all = root->findChildren<QAbstractButton*>();
    for (const QAbstractButton* b : all) {
        if (b->isVisibleTo(root))
            names << b->accessibleName();
    }
    names.sort();
    return names;
}

// Types `text` into `widget` key by key, any script (QTest::keyClicks takes Latin-1 only).
inline void typeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

// The colour the window paints at `point` of `widget` (its coordinates), whatever lies
// underneath it included.
inline QColor pixel(QWidget* widget, QPoint point) {
    QWidget* window = widget->window();
    const QImage shot = window->grab().toImage();
    return shot.pixelColor(widget->mapTo(window, point) * window->devicePixelRatioF());
}

// Runs `input` from inside a running event loop, as the application's own loop delivers
// clicks and keys. Work that the input defers (deleteLater, queued calls) then runs in the
// order it does for a user; QTest's direct calls outside any loop can hide such faults.
template <class Input> void inLoop(Input input) {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        input();
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
    });
    loop.exec();
}

// A click at `at` of `widget` (its centre by default), delivered to the window as the
// window system delivers it: the toolkit then does what it does for a user (a right
// click opens the context menu, a press moves the focus).
inline void clickInLoop(QWidget* widget, QPoint at = {}, Qt::MouseButton button = Qt::LeftButton) {
    QVERIFY(widget);
    QWidget* window = widget->window();
    QVERIFY(window->windowHandle());
    inLoop([&] {
        // Where the user sees it: after pending layouts, as on screen.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QPoint point = widget->mapTo(window, at.isNull() ? widget->rect().center() : at);
        QTest::mouseMove(window->windowHandle(), point);
        QTest::mouseClick(window->windowHandle(), button, {}, point);
    });
}

// A key pressed while `widget` has the focus, delivered through its window.
inline void keyInLoop(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QVERIFY(widget);
    widget->setFocus(Qt::OtherFocusReason);
    inLoop([&] { QTest::keyClick(widget->window()->windowHandle(), key, modifiers); });
}

} // namespace ui
