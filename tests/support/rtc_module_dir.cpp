#include "support/rtc_module_dir.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex mutex;
QString chosen = QStringLiteral(VESK_RTC_MODULE_DIR);

} // namespace

// The loader's hook (client/platform/rtc/rtc_module.cpp); device listing calls it from a
// worker thread.
QString rtcModuleTestDirectory() {
    const QMutexLocker lock(&mutex);
    return chosen;
}

namespace rtc_module_dir {

void useBuilt() {
    use(QStringLiteral(VESK_RTC_MODULE_DIR));
}

void use(const QString& directory) {
    const QMutexLocker lock(&mutex);
    chosen = directory;
}

} // namespace rtc_module_dir
