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
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void _fit();
    // Inserts the clipboard's plain text; an empty or non-text clipboard does nothing.
    void _paste();

    int _lines = 1;
};
