#pragma once

#include <QObject>
#include <memory>

// One key watched on the whole desktop, also while none of our windows has focus, where
// the window system lets a program do that: on X11 a passive grab of the key on the root
// window, held for the life of this object. Wayland gives ordinary programs no such
// grab (a compositor's own shortcut portal would be needed), nor do other systems here:
// there `watch` answers null and the key counts only in our own windows.
class DesktopKey : public QObject {
    Q_OBJECT
public:
    // `qtKey` is a Qt::Key; null when it cannot be watched (no X11, a key the keyboard
    // lacks, or another program holds it).
    static std::unique_ptr<DesktopKey> watch(int qtKey);
    ~DesktopKey() override = default;

Q_SIGNALS:
    // The key went down or up while another program's window had focus.
    void pressed();
    void released();

protected:
    DesktopKey() = default;
};
