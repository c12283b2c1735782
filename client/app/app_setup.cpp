#include "app/app_setup.h"

#include "theme/fonts.h"

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QStyleFactory>

void setupApplication() {
    QApplication::setOrganizationName(QStringLiteral("vesk"));
    // The application id: the window's class (the desktop entry's StartupWMClass), the
    // desktop entry the window belongs to (the taskbar shows the count on it) and the
    // notifications' icon. The preferences file keeps its own name.
    QApplication::setApplicationName(QStringLiteral(VESK_APP_ID));
    QGuiApplication::setDesktopFileName(QStringLiteral(VESK_APP_ID));
    QApplication::setApplicationDisplayName(QStringLiteral("vesk-chat"));
    // The toolkit's built-in texts follow its one supported locale; our own texts are Russian.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    loadAppFonts();
    QFont font(textFontFamily());
    font.setPixelSize(14);
    QApplication::setFont(font);
}
