#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class ParticipantBadge;

// One member of the voice room: a round badge with a person glyph and the caption
// ("Вы" or "Участник") under it. A green ring shows while the member speaks (and the
// accessible description says "говорит"); a muted mark while we play them at 0 %. An
// adjustable entry (anyone but the user) takes focus and asks for its volume menu on a
// right click or the context-menu key.
class ParticipantEntry : public QWidget {
    Q_OBJECT
public:
    ParticipantEntry(const QString& userId, const QString& caption, bool adjustable,
                     QWidget* parent = nullptr);

    const QString& userId() const { return _userId; }
    QString caption() const;
    bool isSpeaking() const;
    bool isMuted() const;
    // Repaint only when the state really changes.
    void setSpeaking(bool speaking);
    void setMuted(bool muted);

Q_SIGNALS:
    // At `globalPos`: the pointer, or below the badge for the keyboard.
    void volumeMenuRequested(const QPoint& globalPos);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void _describe();
    QPoint _menuPoint() const;

    QString _userId;
    bool _adjustable;
    ParticipantBadge* _badge;
    QLabel* _caption;
};
