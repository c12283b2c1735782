#include "theme/fonts.h"

#include "app/resources.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QResource>

QString textFontFamily() {
    return QStringLiteral("Noto Sans");
}

QString iconFontFamily() {
    return QStringLiteral("Material Icons");
}

namespace {

// The font is handed over in place, inside the executable's read-only data: loaded by
// name, the toolkit would copy it to the heap twice (once to register it, once more per
// face), and every page of the copy stays resident.
int addFont(const QString& path) {
    const QResource resource(path);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression) {
        return QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
            reinterpret_cast<const char*>(resource.data()), resource.size()));
    }
    return QFontDatabase::addApplicationFont(path);
}

} // namespace

bool loadAppFonts() {
    static const bool loaded = [] {
        initResources();
        // The system's fonts are listed first: of two fonts of one family and style the one
        // listed last is drawn, and ours must win over an installed copy of another version.
        QFontDatabase::families();
        bool ok = true;
        for (const char* file :
             {":/assets/fonts/NotoSans-Regular.ttf", ":/assets/fonts/NotoSans-Bold.ttf",
              ":/assets/fonts/MaterialIcons-Regular.ttf"}) {
            ok = addFont(QString::fromLatin1(file)) >= 0 && ok;
        }
        return ok;
    }();
    return loaded;
}
