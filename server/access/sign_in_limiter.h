#pragma once

#include "storage/sign_in_failures.h"

#include <QString>
#include <functional>

// Failed sign-ins, counted within a sliding window. Past the limit for one e-mail from one
// client address, or for one address in all, sign-in from there is refused until the
// window has passed. Failures for one e-mail from anywhere only slow it down: past the
// same limit each further failure makes the next try wait, in doubling steps up to a short
// cap, so that a guesser elsewhere cannot keep the owner locked out.
class SignInLimiter {
public:
    struct Limits {
        int perEmail = 10;
        int perAddress = 100;
        qint64 windowMs = 15 * 60 * 1000;
        qint64 backOffMs = 1000;     // the first wait for an e-mail past its limit
        qint64 maxBackOffMs = 30000; // the longest one
    };
    using Clock = std::function<qint64()>; // milliseconds

    // The counts live in the database, so that instances sharing it share them too.
    SignInLimiter(Limits limits, SignInFailureRepository& counts, Clock clock = {});

    bool blocked(const QString& emailKey, const QString& address) {
        return waitMs(emailKey, address) > 0;
    }
    // How long a sign-in for this e-mail from this address must wait; 0: it may go ahead.
    qint64 waitMs(const QString& emailKey, const QString& address);
    void failed(const QString& emailKey, const QString& address);
    // Forgets the e-mail's failures, from everywhere.
    void succeeded(const QString& emailKey, const QString& address);

private:
    static constexpr int kPruneEvery = 256;

    qint64 lockedFor(const QString& key, int limit, qint64 now) const;
    qint64 backOffFor(const QString& emailKey, qint64 now) const;
    static QString emailCounter(const QString& emailKey);
    static QString pairCounter(const QString& emailKey, const QString& address);
    static QString addressCounter(const QString& address);

    Limits _limits;
    SignInFailureRepository& _counts;
    Clock _clock;
    int _sincePrune = 0;
};
