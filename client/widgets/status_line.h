#pragma once

#include <QLabel>

// A thin centred line under a page's top bar saying what is wrong for the moment (the
// connection is being made again, the microphone gives no sound). Starts hidden. The
// application sheet gives it the theme's muted text on the panel (the voice page's own
// dark colours there too; "tone" "error" for a fault).
class StatusLine : public QLabel {
    Q_OBJECT
public:
    StatusLine(const QString& text, QWidget* parent = nullptr);
};
