#include "screens/voice/participant_entry.h"

#include "theme/stylesheet.h"
#include "widgets/icons.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kBadge = 64;

// The round badge: the accent at 30 % opacity with a white person glyph.
class Badge : public QWidget {
public:
    Badge(const QColor& color, QWidget* parent) : QWidget(parent), _color(color) {
        setFixedSize(kBadge, kBadge);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(_color, 0.3));
        p.drawEllipse(rect());
        const int glyph = kBadge / 2;
        p.drawPixmap((kBadge - glyph) / 2, (kBadge - glyph) / 2,
                     iconPixmap(QStringLiteral("person"), Qt::white, glyph, devicePixelRatioF()));
    }

private:
    QColor _color;
};

} // namespace

ParticipantEntry::ParticipantEntry(const QString& caption, const QColor& badge, QWidget* parent)
    : QWidget(parent), _caption(new QLabel(caption, this)) {
    _caption->setAlignment(Qt::AlignHCenter);
    _caption->setObjectName(QStringLiteral("voiceCaption"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new Badge(badge, this), 0, Qt::AlignHCenter);
    column->addWidget(_caption, 0, Qt::AlignHCenter);
}

QString ParticipantEntry::caption() const {
    return _caption->text();
}
