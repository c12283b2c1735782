/*
 * Keeps a plain text field as tall as its text, within a line limit, and takes over submit and
 * paste. Text, size, font and style changes all lead to _fit, which counts the laid-out lines and
 * fixes the height. The paste shortcut and the menu's paste entry both end in _paste, while other
 * insertions from mime data are reduced to plain text by the overrides.
 */
#include "screens/chat/message_input.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <QTextLayout>

MessageInput::MessageInput(QWidget* parent) : QPlainTextEdit(parent) {
    setPlaceholderText(QStringLiteral("Сообщение..."));
    setAccessibleName(QStringLiteral("Сообщение..."));
    // Tab moves on to the next control instead of inserting a tab character.
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // _fit counts only line heights and the space around the viewport, so a document margin would
    // make the field too short.
    document()->setDocumentMargin(0);
    connect(this, &QPlainTextEdit::textChanged, this, &MessageInput::_fit);
    // The signal has not fired for the initial empty text, so the first height is set by hand.
    _fit();
}

void MessageInput::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Other modifiers may be held as well, so Ctrl+Shift+Enter submits too. Without Ctrl the key
    // falls through to the base class.
    if (enter && (event->modifiers() & Qt::ControlModifier)) {
        event->accept();
        Q_EMIT submitted();
        return;
    }
    // The toolkit's own paste crashes on an empty clipboard; ours takes plain text only.
    if (event->matches(QKeySequence::Paste)) {
        event->accept();
        _paste();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void MessageInput::resizeEvent(QResizeEvent* event) {
    // The base class goes first, so the text is wrapped to the new width before _fit counts its
    // lines.
    QPlainTextEdit::resizeEvent(event);
    _fit();
}

void MessageInput::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::Polish)
        _fit();
}

void MessageInput::_fit() {
    // Visual lines, wrapped ones included.
    int lines = 0;
    // A block that has no laid-out lines yet counts as one. Three paragraphs, one of them wrapped
    // into two lines, give 4.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines +=
            block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
    _lines = qBound(1, lines, kMaxLines);
    // Frame and padding: whatever the field takes around its text area.
    const int chrome = qMax(0, this->height() - viewport()->height());
    // Three lines at a spacing of 20 with 12 around the text area give 72.
    const int height = _lines * fontMetrics().lineSpacing() + chrome;
    // Setting the height causes a resize event that calls _fit again; the comparison ends that
    // cycle once the height fits.
    if (this->height() != height)
        setFixedHeight(height);
    // Uses the unclamped count: 4 lines still fit without a scroll bar, a fifth brings it in.
    setVerticalScrollBarPolicy(lines > kMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void MessageInput::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu(event->pos());
    if (QAction* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"))) {
        // Cuts every receiver of the action, or the toolkit's own paste would still run beside
        // ours. If no action has this name, the menu is shown as the toolkit built it.
        disconnect(paste, &QAction::triggered, nullptr, nullptr);
        paste->setEnabled(!isReadOnly() && !QGuiApplication::clipboard()->text().isEmpty());
        connect(paste, &QAction::triggered, this, &MessageInput::_paste);
    }
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool MessageInput::canInsertFromMimeData(const QMimeData* source) const {
    return source && source->hasText() && !source->text().isEmpty();
}

void MessageInput::insertFromMimeData(const QMimeData* source) {
    if (canInsertFromMimeData(source))
        insertPlainText(source->text());
}

void MessageInput::_paste() {
    if (isReadOnly())
        return;
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        insertPlainText(text);
}
