/*
 * Paints a fixed-size badge and turns state changes and menu input into repaints and one signal.
 * ParticipantEntry keeps no copy of the speaking and muted flags: they live in ParticipantBadge,
 * whose paintEvent reads them, so the setters write there and then call update(). Mouse and
 * keyboard requests for the menu both end in volumeMenuRequested, and opening a menu is left to
 * whoever is connected.
 */
#include "screens/voice/participant_entry.h"

#include "theme/app_theme.h"
#include "theme/stylesheet.h"
#include "widgets/icons.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kCircle = 64;
constexpr int kRing = 3;
constexpr int kRingGap = 2;
// 64 + 2 * (3 + 2) = 74 pixels: the ring and its gap fit on both sides, and the circle covers 5 to
// 69.
constexpr int kBadge = kCircle + 2 * (kRing + kRingGap);
constexpr int kMark = 22;

const QString kSpeakingText = QStringLiteral("говорит");

} // namespace

// The round badge: the accent at 30 % opacity with a white person glyph, the speaking
// ring around it, the muted mark at its lower right.
class ParticipantBadge : public QWidget {
public:
    explicit ParticipantBadge(QWidget* parent) : QWidget(parent) {
        setFixedSize(kBadge, kBadge);
        // Mouse events over the badge go to the entry beneath it, which handles the context menu.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Plain fields: writing them does not repaint, so the entry calls update() after a change.
    bool speaking = false;
    bool muted = false;

protected:
    void paintEvent(QPaintEvent*) override {
        const Palette dark = Palette::dark();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(kRing + kRingGap, kRing + kRingGap, kCircle, kCircle);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(dark.accent, 0.3));
        p.drawEllipse(circle);
        const int glyph = kCircle / 2;
        p.drawPixmap(QPointF(circle.center().x() - glyph / 2.0, circle.center().y() - glyph / 2.0),
                     iconPixmap(QStringLiteral("person"), Qt::white, glyph, devicePixelRatioF()));
        if (speaking) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(dark.successGreen, kRing));
            // A pen is centred on its path, so an inset of half its width (1.5) keeps the ring
            // inside the widget: it covers 0 to 3 from the edge and leaves 2 pixels clear before
            // the circle at 5.
            p.drawEllipse(
                QRectF(rect()).adjusted(kRing / 2.0, kRing / 2.0, -kRing / 2.0, -kRing / 2.0));
        }
        if (muted) {
            // Covers 52 to 74 on both axes and is drawn last, so it lies over the circle and the
            // ring. The inset of 1 below keeps its 2-pixel outline within those bounds.
            const QRectF mark(width() - kMark, height() - kMark, kMark, kMark);
            p.setPen(QPen(dark.pageBackground, 2));
            p.setBrush(dark.errorRed);
            p.drawEllipse(mark.adjusted(1, 1, -1, -1));
            const int icon = kMark - 8;
            p.drawPixmap(
                QPointF(mark.center().x() - icon / 2.0, mark.center().y() - icon / 2.0),
                iconPixmap(QStringLiteral("volume_off"), Qt::white, icon, devicePixelRatioF()));
        }
    }
};

ParticipantEntry::ParticipantEntry(const QString& userId, const QString& caption, bool adjustable,
                                   QWidget* parent)
    : QWidget(parent), _userId(userId), _adjustable(adjustable), _badge(new ParticipantBadge(this)),
      _caption(new QLabel(caption, this)) {
    _caption->setAlignment(Qt::AlignHCenter);
    _caption->setObjectName(QStringLiteral("voiceCaption"));
    setAccessibleName(caption);
    // An entry that is not adjustable keeps the default policy, so Tab passes over it.
    if (_adjustable)
        setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(6);
    column->addWidget(_badge, 0, Qt::AlignHCenter);
    column->addWidget(_caption, 0, Qt::AlignHCenter);
}

QString ParticipantEntry::caption() const {
    return _caption->text();
}

bool ParticipantEntry::isSpeaking() const {
    return _badge->speaking;
}

bool ParticipantEntry::isMuted() const {
    return _badge->muted;
}

void ParticipantEntry::setSpeaking(bool speaking) {
    if (speaking == _badge->speaking)
        return;
    _badge->speaking = speaking;
    // The flag must be set before both calls: the repaint and the description read it from the
    // badge.
    _badge->update();
    _describe();
}

void ParticipantEntry::setMuted(bool muted) {
    if (muted == _badge->muted)
        return;
    _badge->muted = muted;
    _badge->update();
}

void ParticipantEntry::_describe() {
    // Silence clears the description instead of naming a second state.
    setAccessibleDescription(_badge->speaking ? kSpeakingText : QString());
}

QPoint ParticipantEntry::_menuPoint() const {
    // The middle of the badge's lower edge, (37, 74) in badge coordinates, turned into screen
    // coordinates.
    return _badge->mapToGlobal(QPoint(_badge->width() / 2, _badge->height()));
}

void ParticipantEntry::contextMenuEvent(QContextMenuEvent* event) {
    if (!_adjustable) {
        // An ignored event is passed on to the parent widget, so a request on the user's own entry
        // is not swallowed here.
        event->ignore();
        return;
    }
    // Only a mouse request has a pointer position worth using; a keyboard one is placed at the
    // badge.
    Q_EMIT volumeMenuRequested(event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                           : _menuPoint());
}

void ParticipantEntry::keyPressEvent(QKeyEvent* event) {
    // Not every platform turns the menu key into a context-menu request; Shift+F10 is the
    // other context-menu key.
    const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    // The modifiers must match exactly: Ctrl+Shift+F10 falls through to the base class.
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    if (_adjustable && (menuKey || shiftF10)) {
        Q_EMIT volumeMenuRequested(_menuPoint());
        return;
    }
    QWidget::keyPressEvent(event);
}

void ParticipantEntry::paintEvent(QPaintEvent*) {
    if (!hasFocus())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(Palette::dark().accent, 0.8), 2));
    p.setBrush(Qt::NoBrush);
    // The inset of 1 is half the pen width, so the focus frame is not clipped at the widget's
    // edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
}

void ParticipantEntry::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The frame depends on hasFocus(), so gaining focus needs a repaint, as does losing it below.
    update();
}

void ParticipantEntry::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}
