#pragma once

#include "models/message_model.h"
#include "theme/app_theme.h"

#include <QFont>
#include <QFontMetrics>
#include <QList>
#include <QRect>

class QPainter;
class QWidget;

// One message of a conversation, painted: the sender's header at the start of a group,
// the bubble with the quote, the text, the edited mark and the time, and the own initial
// circle. Keeps no state; a list delegate builds one per row it paints or measures.
//
// A very long text shows its start only, with a "Показать полностью" link under it, until
// the message is expanded: laying out a megabyte of text takes the UI thread seconds.
class ChatBubble {
public:
    // The fonts of one base font and their metrics; built once per view, not per row.
    struct Fonts {
        explicit Fonts(const QFont& base = QFont());
        QFont text;
        QFont small;
        QFont smallItalic;
        QFont name;
        QFont quote;
        QFontMetrics textMetrics;
        QFontMetrics smallMetrics;
        QFontMetrics nameMetrics;
        QFontMetrics quoteMetrics;
        int timeWidth;        // the widest "HH:mm"
        int editedWidth;      // "отредактировано"
        qreal averageAdvance; // of a character of ordinary text
        // Line spacings, read once: asking the metrics takes a lock every time.
        int textLine;
        int smallLine;
        int quoteLine;
    };

    // Where each part sits, relative to the row's top-left corner.
    struct Geometry {
        int height = 0;
        QRect headerCircle; // empty when there is no header
        QRect headerName;
        QRect bubble;
        QRect quote; // empty without a quote
        QRect text;  // empty for an empty text
        QRect expand; // the "Показать полностью" link; empty unless the text is shortened
        QRect footer;
        QRect ownCircle; // empty for others' messages
    };

    static constexpr qreal kWidthShare = 0.72;
    static constexpr int kHeaderCircle = 22;
    static constexpr int kOwnCircle = 28;
    static constexpr int kIndent = 30;
    static constexpr int kSidePadding = 12;
    // What a shortened text shows: its first characters, and no more than so many lines.
    static constexpr qsizetype kShownChars = 3000;
    static constexpr int kShownLines = 40;

    ChatBubble(const MessageModel& message, bool isMine, bool showHeader, bool expanded = false);

    // Whether `text` is too long to show whole until the user asks for it.
    static bool isLong(const QString& text);
    static QString expandLabel();

    // `width`: the width of the list; the bubble takes at most kWidthShare of it.
    Geometry geometry(int width, const Fonts& fonts) const;
    // A quick guess of the height, from the text's length: exact for a message of one
    // short line. Rows not yet shown are laid out with it.
    static int estimateHeight(const MessageModel& message, bool isMine, bool showHeader, int width,
                              const Fonts& fonts, bool expanded = false);
    // The widest the bubble's content may be in a list of `width`.
    static int maxContentWidth(int width, bool isMine, bool showHeader);
    int height(int width, const Fonts& fonts) const { return geometry(width, fonts).height; }
    void paint(QPainter& painter, const QRect& row, const Fonts& fonts,
               const Palette& palette) const;

private:
    MessageModel _message;
    bool _isMine;
    bool _showHeader;
    bool _shortened;
    QString _shownText;
};
