#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

// One member of the voice room: a round badge with a person glyph and the caption
// ("Вы" or "Участник") under it.
class ParticipantEntry : public QWidget {
    Q_OBJECT
public:
    ParticipantEntry(const QString& caption, const QColor& badge, QWidget* parent = nullptr);

    QString caption() const;

private:
    QLabel* _caption;
};
