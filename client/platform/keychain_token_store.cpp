/*
 * Reads the session token from the keychain and writes or deletes it through a queue that runs one
 * job at a time. store() returns at once; each finished job starts the next, so the writes land in
 * the order they were queued and the last one wins. load() falls back to the plain settings entry
 * when the keychain read fails, and sends that token through the same queue before it removes the
 * entry.
 */
#include "platform/keychain_token_store.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QPromise>
#include <QSettings>
#include <qt6keychain/keychain.h>

KeychainTokenStore::KeychainTokenStore(Location location, QObject* parent)
    : QObject(parent), _location(std::move(location)) {}

QCoro::Task<std::optional<QString>> KeychainTokenStore::load() {
    auto* read = new QKeychain::ReadPasswordJob(_location.service, this);
    // The job must outlive its finished signal: the error and the text are read after the
    // coroutine resumes, and deleteLater() then frees it.
    read->setAutoDelete(false);
    read->setInsecureFallback(false);
    read->setKey(_location.key);
    read->start();
    co_await qCoro(read, &QKeychain::Job::finished);
    const bool found = read->error() == QKeychain::NoError;
    const QString stored = read->textData();
    read->deleteLater();
    if (found) {
        co_return stored;
    }

    // Reached on any read error, not just a missing entry.
    QSettings settings(_location.settingsOrganization, _location.settingsApplication);
    const QVariant plain = settings.value(_location.key);
    if (!plain.isValid()) {
        co_return std::nullopt;
    }
    const QString token = plain.toString();

    // The plain entry is removed only once the keychain holds the token, so a
    // keychain that is unavailable right now never costs the user the session.
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> written = promise->future();
    promise->start();
    _enqueue(Write{token, [promise](bool ok) {
                       promise->addResult(ok);
                       promise->finish();
                   }});
    // After a failed write the plain entry stays, and the next load() that cannot read the
    // keychain tries the move again.
    if (co_await written) {
        settings.remove(_location.key);
        settings.sync();
    }
    co_return token;
}

void KeychainTokenStore::store(std::optional<QString> token) {
    _enqueue(Write{std::move(token), {}});
}

void KeychainTokenStore::_enqueue(Write write) {
    _pending.enqueue(std::move(write));
    if (!_running) {
        _startNext();
    }
}

void KeychainTokenStore::_startNext() {
    if (_pending.isEmpty()) {
        // Cleared before the signal, so a store() made from a slot of idle() starts its own job.
        _running = false;
        Q_EMIT idle();
        return;
    }
    _running = true;
    Write write = _pending.dequeue();
    QKeychain::Job* job = _makeJob(write.token);
    const bool removing = !write.token.has_value();
    connect(job, &QKeychain::Job::finished, this,
            [this, removing, done = std::move(write.done)](QKeychain::Job* finished) {
                const auto error = finished->error();
                // Removing an entry that is not there is still a success.
                const bool ok =
                    error == QKeychain::NoError || (removing && error == QKeychain::EntryNotFound);
                // _running is still true here: a store() made from the callback is queued, and the
                // _startNext() below picks it up.
                if (done) {
                    done(ok);
                }
                _startNext();
            });
    job->start();
}

QKeychain::Job* KeychainTokenStore::_makeJob(const std::optional<QString>& token) {
    QKeychain::Job* job = nullptr;
    if (token) {
        auto* write = new QKeychain::WritePasswordJob(_location.service, this);
        write->setTextData(*token);
        job = write;
    } else {
        job = new QKeychain::DeletePasswordJob(_location.service, this);
    }
    job->setInsecureFallback(false);
    job->setKey(_location.key);
    return job;
}
