// The floor the client's start is measured against: a Qt Widgets program that shows one
// label in a window of the client's size, and reports its first frame the way the client
// does (VESK_FRAME_PROBE), so both are timed by the same clock in the same run.

#include "app/frame_probe.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("VESK_FRAME_PROBE"))
        frame_probe::enable();
    frame_probe::mark("main");
    QApplication app(argc, argv);
    frame_probe::mark("toolkit");
    QLabel label(QStringLiteral("vesk-chat"));
    label.resize(1100, 720);
    label.show();
    frame_probe::markNextFrame(&label, "first-frame");
    return app.exec();
}
