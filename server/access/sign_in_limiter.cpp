#include "access/sign_in_limiter.h"

#include <QDateTime>

SignInLimiter::SignInLimiter(Limits limits, Clock clock)
    : _limits(limits),
      _clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); })) {
}

bool SignInLimiter::over(QHash<QString, Count>& counts, const QString& key, int limit,
                         qint64 now) const {
    const auto it = counts.find(key);
    if (it == counts.end())
        return false;
    if (now - it->windowStart >= _limits.windowMs) {
        counts.erase(it);
        return false;
    }
    return it->failures >= limit;
}

bool SignInLimiter::blocked(const QString& emailKey, const QString& address) {
    const qint64 now = _clock();
    const bool email = over(_byEmail, emailKey, _limits.perEmail, now);
    const bool host = over(_byAddress, address, _limits.perAddress, now);
    return email || host;
}

void SignInLimiter::count(QHash<QString, Count>& counts, const QString& key, qint64 now) {
    Count& c = counts[key];
    if (c.failures == 0 || now - c.windowStart >= _limits.windowMs)
        c = Count{0, now};
    ++c.failures;
}

void SignInLimiter::failed(const QString& emailKey, const QString& address) {
    const qint64 now = _clock();
    // Guessing with ever new e-mails must not grow the tables without end.
    if (_byEmail.size() > 100000 || _byAddress.size() > 100000)
        prune(now);
    count(_byEmail, emailKey, now);
    count(_byAddress, address, now);
}

void SignInLimiter::succeeded(const QString& emailKey) {
    _byEmail.remove(emailKey);
}

void SignInLimiter::prune(qint64 now) {
    for (auto* counts : {&_byEmail, &_byAddress}) {
        counts->removeIf([&](const QHash<QString, Count>::iterator& it) {
            return now - it->windowStart >= _limits.windowMs;
        });
    }
}
