#include "access/sign_in_limiter.h"

#include <QDateTime>

SignInLimiter::SignInLimiter(Limits limits, Clock clock)
    : _limits(limits),
      _clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); })) {
}

QString SignInLimiter::pairKey(const QString& emailKey, const QString& address) {
    return emailKey + QLatin1Char('\n') + address;
}

const SignInLimiter::Count* SignInLimiter::live(QHash<QString, Count>& counts, const QString& key,
                                                qint64 now) const {
    const auto it = counts.find(key);
    if (it == counts.end())
        return nullptr;
    if (now - it->windowStart >= _limits.windowMs) {
        counts.erase(it);
        return nullptr;
    }
    return &*it;
}

qint64 SignInLimiter::lockedFor(QHash<QString, Count>& counts, const QString& key, int limit,
                                qint64 now) const {
    const Count* c = live(counts, key, now);
    return c && c->failures >= limit ? c->windowStart + _limits.windowMs - now : 0;
}

qint64 SignInLimiter::backOffFor(const QString& emailKey, qint64 now) {
    const Count* c = live(_byEmail, emailKey, now);
    if (!c || c->failures < _limits.perEmail)
        return 0;
    const int doublings = qMin(c->failures - _limits.perEmail, 30);
    const qint64 wait = qMin(_limits.backOffMs << doublings, _limits.maxBackOffMs);
    return qMax<qint64>(0, c->lastFailure + wait - now);
}

qint64 SignInLimiter::waitMs(const QString& emailKey, const QString& address) {
    const qint64 now = _clock();
    return qMax(qMax(lockedFor(_byPair, pairKey(emailKey, address), _limits.perEmail, now),
                     lockedFor(_byAddress, address, _limits.perAddress, now)),
                backOffFor(emailKey, now));
}

void SignInLimiter::count(QHash<QString, Count>& counts, const QString& key, qint64 now) {
    Count& c = counts[key];
    if (c.failures == 0 || now - c.windowStart >= _limits.windowMs)
        c = Count{0, now, now};
    ++c.failures;
    c.lastFailure = now;
}

void SignInLimiter::failed(const QString& emailKey, const QString& address) {
    const qint64 now = _clock();
    // Guessing with ever new e-mails must not grow the tables without end.
    if (_byEmail.size() > 100000 || _byPair.size() > 100000 || _byAddress.size() > 100000)
        prune(now);
    count(_byEmail, emailKey, now);
    count(_byPair, pairKey(emailKey, address), now);
    count(_byAddress, address, now);
}

void SignInLimiter::succeeded(const QString& emailKey, const QString& address) {
    _byEmail.remove(emailKey);
    _byPair.remove(pairKey(emailKey, address));
}

void SignInLimiter::prune(qint64 now) {
    for (auto* counts : {&_byEmail, &_byPair, &_byAddress}) {
        counts->removeIf([&](const QHash<QString, Count>::iterator& it) {
            return now - it->windowStart >= _limits.windowMs;
        });
    }
}
