#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

#include "widgets/initial_disc.h"

class AvatarLoader;
class QPainter;

// Paints the round avatar of `name` with the picture at `url` (http(s) or data:) into the
// largest circle centred in `rect`. Network pictures load in the background through
// `avatars`; a list delegate repaints on AvatarLoader::finished.
void paintAvatar(QPainter& painter, const QRectF& rect, AvatarLoader& avatars, const QString& url,
                 const QString& name);

// A user's round picture, or a round initial when there is none. The screens use the
// sizes 100 (profile), 40 (lists) and 28 (request banner).
class AppAvatar : public QWidget {
    Q_OBJECT
public:
    AppAvatar(AvatarLoader& avatars, QString url, QString name, int size,
              QWidget* parent = nullptr);

    const QString& url() const { return _url; }
    const QString& name() const { return _name; }
    void setUser(QString url, QString name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AvatarLoader& _avatars;
    QString _url;
    QString _name;
};
