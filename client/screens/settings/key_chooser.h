#pragma once

#include <QPushButton>

// A key picked by pressing it: shows the key; a click (or Space) and then the next key
// pressed chooses it. Escape, Tab or leaving the button keeps the old one.
class KeyChooser : public QPushButton {
    Q_OBJECT
public:
    explicit KeyChooser(QWidget* parent = nullptr);

    int key() const { return _key; }
    // Shows `key`; `keyChosen` does not fire.
    void setKey(int key);
    bool isListening() const { return _listening; }

Q_SIGNALS:
    void keyChosen(int key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void _listen(bool on);
    void _show();

    int _key = 0;
    bool _listening = false;
};
