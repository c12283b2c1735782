#include "platform/rtc/rtc_module.h"

#include "platform/rtc/rtc_module_abi.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <limits>

// Tests link a definition naming their build tree (tests/support/rtc_module_dir.cpp).
// The program has none: it loads the module from its own directory or its installed
// private folder only, never from a search path, the working directory or anything the
// environment could point at.
// Hidden: settled when the program is linked, so no library loaded at run time can
// supply it either.
[[gnu::weak, gnu::visibility("hidden")]] QString rtcModuleTestDirectory();

namespace rtc_module {

namespace {

// A voice engine that is not there: every visit fails at capture with the reason.
class UnavailableEngine : public RtcEngine {
public:
    explicit UnavailableEngine(QString reason) : _reason(std::move(reason)) {}

    QCoro::Task<std::unique_ptr<LocalStream>> getUserMedia() override {
        throw RtcError(_reason);
        co_return std::unique_ptr<LocalStream>();
    }
    QCoro::Task<std::unique_ptr<PeerConnection>> createPeerConnection(RtcConfig) override {
        throw RtcError(_reason);
        co_return std::unique_ptr<PeerConnection>();
    }
    void applySound(const SoundSettings&) override {}
    double sentLevelDb() const override { return -std::numeric_limits<double>::infinity(); }

private:
    QString _reason;
};

QStringList candidateDirectories() {
    if (&rtcModuleTestDirectory != nullptr)
        return {rtcModuleTestDirectory()};
    return moduleDirectories(QCoreApplication::applicationDirPath());
}

// The module's file in the first of the trusted folders that has one; empty with `error`
// saying why when none has.
QString findModule(QString& error) {
    const QStringList directories = candidateDirectories();
    QStringList missing;
    for (const QString& directory : directories) {
        if (!QDir::isAbsolutePath(directory)) {
            error = QStringLiteral("the program's directory is unknown");
            return {};
        }
        const QString path = QDir(directory).filePath(QStringLiteral(VESK_RTC_MODULE_FILE));
        if (QFileInfo(path).isFile())
            return path;
        missing << path;
    }
    error = QStringLiteral("%1 is missing").arg(missing.join(QStringLiteral(" and ")));
    return {};
}

// The module's table, or null with `error` saying why; `kept` gets the loaded module.
const Api* open(QString& error, QLibrary*& kept) {
    const QString path = findModule(error);
    if (path.isEmpty())
        return nullptr;
    // Every symbol bound at load: one the program lacks fails here, not in a call.
    auto library = std::make_unique<QLibrary>(path);
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library->load()) {
        error = library->errorString();
        return nullptr;
    }
    const auto entry =
        reinterpret_cast<decltype(&vesk_rtc_module)>(library->resolve(VESK_RTC_ENTRY_POINT));
    const Api* api = entry ? entry() : nullptr;
    if (!api)
        error = QStringLiteral("%1 has no entry point").arg(library->fileName());
    else if (api->abiVersion != kAbiVersion || qstrcmp(api->build, VESK_CLIENT_VERSION) != 0)
        error =
            QStringLiteral("%1 is of another build (%2, interface %3; expected %4, interface %5)")
                .arg(library->fileName(), QString::fromUtf8(api->build))
                .arg(api->abiVersion)
                .arg(QStringLiteral(VESK_CLIENT_VERSION))
                .arg(kAbiVersion);
    else {
        kept = library.release();
        return api;
    }
    library->unload();
    return nullptr;
}

struct Loader {
    QMutex mutex;
    const Api* api = nullptr;
    QString error;
    // A loaded module stays for the life of the process (its engines and their vtables
    // live in it), and held here it is not taken for a leak.
    QLibrary* library = nullptr;

    // A failure is tried again next time: the module may have been put in place since.
    const Api* get() {
        const QMutexLocker lock(&mutex);
        if (!api) {
            error.clear();
            api = open(error, library);
        }
        return api;
    }
};

Loader& loader() {
    static Loader instance;
    return instance;
}

} // namespace

QStringList moduleDirectories(const QString& programDirectory) {
    if (!QDir::isAbsolutePath(programDirectory))
        return {programDirectory};
    return {programDirectory,
            QDir::cleanPath(programDirectory + QStringLiteral("/" VESK_RTC_MODULE_SUBDIR))};
}

std::unique_ptr<RtcEngine> createEngine(const RtcEngineOptions& options) {
    if (const Api* api = loader().get())
        return std::unique_ptr<RtcEngine>(api->createEngine(options, nullptr));
    return std::make_unique<UnavailableEngine>(QStringLiteral("voice engine unavailable: ") +
                                               loadError());
}

QList<AudioDevice> listDevices() {
    const Api* api = loader().get();
    return api ? api->listDevices() : QList<AudioDevice>{};
}

QString loadError() {
    Loader& l = loader();
    const QMutexLocker lock(&l.mutex);
    return l.error;
}

} // namespace rtc_module
