#pragma once

#include "platform/package_installer.h"

#include <QStringList>

// This platform's installer with the hand-over recorded instead of started, so a test
// process sees the unpacked package without a script copying it anywhere afterwards.
class RecordingInstaller : public platform::PackageInstaller {
public:
    RecordingInstaller() : _real(platform::makePackageInstaller()) {}

    platform::UpdateFiles files(const QString& tempDir) const override {
        return _real->files(tempDir);
    }
    QCoro::Task<bool> unpack(const platform::UpdateFiles& files) override {
        return _real->unpack(files);
    }
    bool handOver(const platform::UpdateFiles&, const QString& workDir) override {
        handOvers << workDir;
        return true;
    }

    QStringList handOvers; // the working directory of each hand-over

private:
    std::unique_ptr<platform::PackageInstaller> _real;
};
