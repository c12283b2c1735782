#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class DesktopKey;
class QWidget;

// Push to talk on the voice page: while it is on, holding the chosen key opens the
// microphone and letting go closes it a short tail later, so the last syllable is not
// cut. The key counts while the page's window has focus, and, where the desktop allows
// it (X11), in other programs' windows too, through a grab held only while push to talk
// is on. Without that, a window that loses focus while the key is held closes the
// microphone (the release would go elsewhere).
class TalkKey : public QObject {
    Q_OBJECT
public:
    explicit TalkKey(QWidget* page, int tailMs = 200);
    ~TalkKey() override;

    // Off: the microphone is open (and stays so); on: closed until the key is held.
    void configure(bool on, int key);
    bool isOn() const { return _on; }
    bool isOpen() const { return !_on || _held || _tail.isActive(); }
    // Whether the key also counts outside our windows.
    bool watchesDesktop() const { return _desktop != nullptr; }

Q_SIGNALS:
    void openChanged(bool open);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _press();
    void _release();
    void _say(bool wasOpen);

    QPointer<QWidget> _page;
    bool _on = false;
    int _key = 0;
    bool _held = false;
    QTimer _tail;
    std::unique_ptr<DesktopKey> _desktop;
};
