#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// The tray's picture: the app's mark, and while anything is unread the count on a badge
// in its lower right corner.
namespace tray_picture {

// What the badge reads: the count, or "99+" beyond.
QString badgeText(int count);
// One size of the picture.
QImage image(int size, int count);
// Every size a tray may ask for, each painted once it is asked for.
QIcon icon(int count);

} // namespace tray_picture
