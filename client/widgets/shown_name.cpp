#include "widgets/shown_name.h"

#include <QFontMetrics>

namespace {

constexpr QChar kFirstStrongIsolate(0x2068);
constexpr QChar kPopDirectionalIsolate(0x2069);

QString isolated(QStringView name) {
    return kFirstStrongIsolate + name.toString() + kPopDirectionalIsolate;
}

} // namespace

QString shownName(const QString& name, const QFontMetrics& metrics, int width) {
    // The isolate marks take no width, so the plain name elides at the same place.
    const QString elided = metrics.elidedText(name, Qt::ElideRight, width);
    if (elided == name)
        return isolated(name);
    // What elision keeps is a start of the name; the rest is the ellipsis.
    qsizetype kept = 0;
    while (kept < elided.size() && kept < name.size() && elided[kept] == name[kept])
        ++kept;
    if (kept > 0 && elided[kept - 1].isHighSurrogate())
        --kept;
    return isolated(QStringView(elided).left(kept)) + elided.mid(kept);
}
