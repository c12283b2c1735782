#pragma once

#include "theme/app_theme.h"

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class UnreadBadge;

// The selected server's two channels, in a 200-unit column: the text channel "общий"
// and the voice channel "Общий". Every server has exactly these two.
class ChannelList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 200;

    explicit ChannelList(QWidget* parent = nullptr);

    void restyle(const Palette& p);
    // The header's title: the server's name, empty when it has none.
    void setServerName(const QString& name);
    QString serverName() const;
    // The text channel's unread count; hidden at 0.
    void setUnread(int count);
    UnreadBadge* textBadge() const { return _textBadge; }

    QToolButton* closeButton() const { return _close; }
    QPushButton* textChannel() const { return _text; }
    QPushButton* voiceChannel() const { return _voice; }

Q_SIGNALS:
    void closeClicked();
    void textChannelClicked();
    void voiceChannelClicked();

private:
    QPushButton* _entry(const QString& label);

    QWidget* _header;
    QFrame* _headerLine;
    QLabel* _title;
    QToolButton* _close;
    QLabel* _textCaption;
    QLabel* _voiceCaption;
    QPushButton* _text;
    QPushButton* _voice;
    UnreadBadge* _textBadge;
};
