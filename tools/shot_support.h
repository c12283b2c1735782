#pragma once

#include <QDir>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QWidget>

// What the screenshot tools share: where the pictures go and how one is taken.
namespace shots {

// The folder named by the first argument, else "shots"; made when missing.
inline QString folder(int argc, char** argv) {
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shots");
    QDir().mkpath(dir);
    return dir;
}

// `window` as the X server shows it, once `settleMs` of paints and animations are over.
inline void save(QWidget* window, const QString& path, int settleMs) {
    QTest::qWait(settleMs);
    window->screen()->grabWindow(window->winId()).save(path);
}

} // namespace shots
