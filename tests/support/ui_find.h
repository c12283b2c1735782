#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QList>
#include <QString>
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

} // namespace ui
