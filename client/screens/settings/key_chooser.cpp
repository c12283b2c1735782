/*
 * Turns a push button into a one-key recorder with two states, idle and listening. A click flips
 * the state; while listening, key presses bypass the button's own handling, and the first one that
 * is neither a modifier nor a repeat either ends the wait or becomes the stored key. Changes of
 * state or key go through _show, so the label follows both.
 */
#include "screens/settings/key_chooser.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace {

bool isModifier(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta ||
           key == Qt::Key_Alt || key == Qt::Key_AltGr || key == Qt::Key_unknown || key == 0;
}

} // namespace

KeyChooser::KeyChooser(QWidget* parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("keyChooser"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPushButton::clicked, this, [this] { _listen(!_listening); });
    _show();
}

void KeyChooser::setKey(int key) {
    _key = key;
    _show();
}

void KeyChooser::_listen(bool on) {
    _listening = on;
    _show();
}

void KeyChooser::_show() {
    setText(_listening ? QStringLiteral("Нажмите клавишу…")
                       : QKeySequence(_key).toString(QKeySequence::NativeText));
}

void KeyChooser::keyPressEvent(QKeyEvent* event) {
    if (!_listening) {
        QPushButton::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    if (isModifier(key) || event->isAutoRepeat())
        return; // a modifier alone is no key to hold; wait for the real one
    if (key == Qt::Key_Escape || key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        _listen(false);
        if (key != Qt::Key_Escape)
            QPushButton::keyPressEvent(event); // focus moves on
        return;
    }
    // Cleared before setKey, whose _show would otherwise still print the prompt. setKey itself is
    // silent, so the signal is sent here, for user choices only.
    _listening = false;
    setKey(key);
    Q_EMIT keyChosen(key);
}

void KeyChooser::focusOutEvent(QFocusEvent* event) {
    _listen(false);
    QPushButton::focusOutEvent(event);
}
