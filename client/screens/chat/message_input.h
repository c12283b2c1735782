#pragma once

#include <QPlainTextEdit>

// The message field: multi-line, growing from one to kMaxLines lines and scrolling
// beyond. Enter starts a new line; Ctrl+Enter is the submit action.
class MessageInput : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 4;

    explicit MessageInput(QWidget* parent = nullptr);

    // Lines the field shows now, 1..kMaxLines.
    int shownLines() const { return _lines; }

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _fit();

    int _lines = 1;
};
