// What the installed client is made of: one application id in every desktop file and in
// the program, icons drawn as the program paints its mark, and the voice engine module
// found at its installed place next to the program.
#include "app/app_setup.h"
#include "platform/rtc/rtc_module.h"
#include "widgets/logo_mark.h"

#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kId = QStringLiteral(VESK_APP_ID);
const QString kAssets = QStringLiteral(VESK_SOURCE_DIR "/client/assets");

// The desktop entry's keys, by the toolkit's own INI reader (no group prefix needed).
QString desktopKey(const QString& key) {
    QSettings entry(kAssets + QStringLiteral("/") + kId + QStringLiteral(".desktop"),
                    QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    return entry.value(key).toString();
}

QImage painted(int size) {
    LogoMark mark(size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    mark.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The mean difference per channel, 0 to 255, of two pictures of one size.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) +
                   qAbs(qBlue(p) - qBlue(q)) + qAbs(qAlpha(p) - qAlpha(q));
        }
    return sum / (4.0 * x.width() * x.height());
}

} // namespace

class TestInstallLayout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setupApplication(); }

    void oneApplicationIdEverywhere() {
        QVERIFY(QFile::exists(kAssets + QStringLiteral("/") + kId + QStringLiteral(".desktop")));
        QCOMPARE(desktopKey(QStringLiteral("Icon")), kId);
        QCOMPARE(desktopKey(QStringLiteral("StartupWMClass")), kId);
        QCOMPARE(desktopKey(QStringLiteral("Exec")), QStringLiteral("vesk_messenger"));
        // The window's class on X11 is the application name; Wayland's app id the desktop
        // file name.
        QCOMPARE(QApplication::applicationName(), kId);
        QCOMPARE(QGuiApplication::desktopFileName(), kId);

        QFile metainfo(QStringLiteral(VESK_METAINFO));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        QDomDocument doc;
        QVERIFY(doc.setContent(&metainfo));
        const QDomElement root = doc.documentElement();
        QCOMPARE(root.firstChildElement(QStringLiteral("id")).text(), kId);
        QCOMPARE(root.firstChildElement(QStringLiteral("launchable")).text(),
                 kId + QStringLiteral(".desktop"));
        for (const QString& icon :
             {QStringLiteral("/icons/%1.png"), QStringLiteral("/icons/%1.svg")})
            QVERIFY2(QFile::exists(kAssets + icon.arg(kId)), qPrintable(icon));
    }

    void iconsAreThePaintedMark() {
        const QImage small(kAssets + QStringLiteral("/icons/%1.png").arg(kId));
        QCOMPARE(small.size(), QSize(48, 48));
        QVERIFY2(meanDifference(small, painted(48)) < 3.0,
                 qPrintable(QString::number(meanDifference(small, painted(48)))));

        // The SVG as another program draws it.
        const QString rsvg = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
        if (rsvg.isEmpty())
            QSKIP("rsvg-convert is missing (scripts/deps)");
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("icon.png"));
        QCOMPARE(QProcess::execute(rsvg, {QStringLiteral("-w"), QStringLiteral("256"),
                                          QStringLiteral("-o"), out,
                                          kAssets + QStringLiteral("/icons/%1.svg").arg(kId)}),
                 0);
        const QImage scalable(out);
        QCOMPARE(scalable.size(), QSize(256, 256));
        QVERIFY2(meanDifference(scalable, painted(256)) < 2.0,
                 qPrintable(QString::number(meanDifference(scalable, painted(256)))));
        // A different picture is told apart.
        QImage other = painted(256);
        other.fill(Qt::white);
        QVERIFY(meanDifference(scalable, other) > 20.0);
    }

    void moduleIsLookedForBesideTheProgramThenAtItsInstalledPlace() {
        const QString bin = QStringLiteral("/opt/x/") + QStringLiteral(VESK_INSTALL_BINDIR);
        const QStringList dirs = rtc_module::moduleDirectories(bin);
        QCOMPARE(dirs, (QStringList{bin, QDir::cleanPath(QStringLiteral("/opt/x/") +
                                                         QStringLiteral(VESK_PRIVATE_LIBDIR))}));
        // Never a relative folder, which would depend on the working directory.
        for (const QString& dir : dirs)
            QVERIFY(QDir::isAbsolutePath(dir));
    }
};

QTEST_MAIN(TestInstallLayout)
#include "tst_install_layout.moc"
