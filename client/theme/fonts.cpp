#include "theme/fonts.h"

#include "app/resources.h"

#include <QFontDatabase>

QString textFontFamily() {
    return QStringLiteral("Noto Sans");
}

QString iconFontFamily() {
    return QStringLiteral("Material Icons");
}

bool loadAppFonts() {
    static const bool loaded = [] {
        initResources();
        bool ok = true;
        for (const char* file :
             {":/assets/fonts/NotoSans-Regular.ttf", ":/assets/fonts/NotoSans-Bold.ttf",
              ":/assets/fonts/MaterialIcons-Regular.ttf"}) {
            ok = QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0 && ok;
        }
        return ok;
    }();
    return loaded;
}
