#pragma once

#include <QString>
#include <memory>
#include <optional>

class UpdateService;

// The self-updater's process-wide state: the offered package and whether the user has
// accepted it, with the service that carries the update out. Start-up fills it; the
// home screen's prompt reads and changes it.
class UpdateState {
public:
    // Who installs new versions. A client from a system package leaves it to the package
    // manager: it still asks for the latest version, but never offers the download.
    enum class Installer { Self, PackageManager };

    explicit UpdateState(Installer installer = Installer::Self); // the built-in origin and key
    explicit UpdateState(std::unique_ptr<UpdateService> service,
                         Installer installer = Installer::Self);
    ~UpdateState();

    UpdateService& service() { return *_service; }

    // The address of an offered package; set at start-up, cleared when the user declines.
    const std::optional<QString>& pendingUpdateUrl() const { return _pendingUpdateUrl; }
    // Set when the user accepts; the prompt never shows again in this process.
    bool updateStarted() const { return _updateStarted; }

    // Whether the prompt should show now: an offer, not yet accepted, no prompt open.
    bool promptDue() const { return _pendingUpdateUrl && !_updateStarted && !_promptOpen; }

    void offer(std::optional<QString> url) {
        if (_installer == Installer::Self)
            _pendingUpdateUrl = std::move(url);
    }
    void setPromptOpen(bool open) { _promptOpen = open; }
    // "Позже": the offer is gone for this process.
    void decline() { _pendingUpdateUrl.reset(); }
    // "Обновить": returns the address to download.
    QString accept() {
        _updateStarted = true;
        return _pendingUpdateUrl.value_or(QString());
    }

private:
    std::unique_ptr<UpdateService> _service;
    Installer _installer;
    std::optional<QString> _pendingUpdateUrl;
    bool _updateStarted = false;
    bool _promptOpen = false;
};
