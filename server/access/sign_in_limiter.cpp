/*
 * Keeps three failure counts per sign-in attempt: by e-mail, by e-mail with address, and by
 * address. A failure raises all three; waitMs turns them into the longest wait that applies. The
 * pair and address counts lock until their window ends, the e-mail count only delays.
 */
#include "access/sign_in_limiter.h"

#include <QDateTime>

SignInLimiter::SignInLimiter(Limits limits, SignInFailureRepository& counts, Clock clock)
    : _limits(limits), _counts(counts),
      _clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); })) {
}

// One table holds the three kinds of count; a prefix keeps their keys apart.
QString SignInLimiter::emailCounter(const QString& emailKey) {
    return QStringLiteral("email\n") + emailKey;
}

QString SignInLimiter::pairCounter(const QString& emailKey, const QString& address) {
    return QStringLiteral("pair\n") + emailKey + QLatin1Char('\n') + address;
}

QString SignInLimiter::addressCounter(const QString& address) {
    return QStringLiteral("address\n") + address;
}

qint64 SignInLimiter::lockedFor(const QString& key, int limit, qint64 now) const {
    const auto c = _counts.find(key, now, _limits.windowMs);
    // With a window of 900000 started at 0, a locked key asked about at 600000 has 300000 left.
    return c && c->failures >= limit ? c->windowStart + _limits.windowMs - now : 0;
}

qint64 SignInLimiter::backOffFor(const QString& emailKey, qint64 now) const {
    const auto c = _counts.find(emailCounter(emailKey), now, _limits.windowMs);
    if (!c || c->failures < _limits.perEmail)
        return 0;
    // By default the 10th failure waits 1 s, the 13th 8 s, and the 15th 30 s instead of 32.
    // Stopping at 30 doublings keeps the shift from overflowing before the cap is applied.
    const int doublings = qMin(c->failures - _limits.perEmail, 30);
    const qint64 wait = qMin(_limits.backOffMs << doublings, _limits.maxBackOffMs);
    // The wait runs from the last failure, so time already passed counts towards it.
    return qMax<qint64>(0, c->lastFailure + wait - now);
}

qint64 SignInLimiter::waitMs(const QString& emailKey, const QString& address) {
    const qint64 now = _clock();
    return qMax(qMax(lockedFor(pairCounter(emailKey, address), _limits.perEmail, now),
                     lockedFor(addressCounter(address), _limits.perAddress, now)),
                backOffFor(emailKey, now));
}

void SignInLimiter::failed(const QString& emailKey, const QString& address) {
    const qint64 now = _clock();
    // Guessing with ever new e-mails must not grow the table without end.
    if (++_sincePrune >= kPruneEvery) {
        _sincePrune = 0;
        _counts.prune(now, _limits.windowMs);
    }
    _counts.add({emailCounter(emailKey), pairCounter(emailKey, address), addressCounter(address)},
                now, _limits.windowMs);
}

void SignInLimiter::succeeded(const QString& emailKey, const QString& address) {
    // The address count stays, so success with one e-mail does not clear failures the address made
    // with others.
    _counts.remove({emailCounter(emailKey), pairCounter(emailKey, address)});
}
