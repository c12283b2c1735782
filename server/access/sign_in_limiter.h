#pragma once

#include <QHash>
#include <QString>
#include <functional>

// Failed sign-ins counted per e-mail and per client address within a sliding window;
// past either limit, sign-in is refused until the window has passed.
class SignInLimiter {
public:
    struct Limits {
        int perEmail = 10;
        int perAddress = 100;
        qint64 windowMs = 15 * 60 * 1000;
    };
    using Clock = std::function<qint64()>; // milliseconds

    explicit SignInLimiter(Limits limits, Clock clock = {});

    bool blocked(const QString& emailKey, const QString& address);
    void failed(const QString& emailKey, const QString& address);
    void succeeded(const QString& emailKey); // forgets the e-mail's failures

private:
    struct Count {
        int failures = 0;
        qint64 windowStart = 0;
    };

    bool over(QHash<QString, Count>& counts, const QString& key, int limit, qint64 now) const;
    void count(QHash<QString, Count>& counts, const QString& key, qint64 now);
    void prune(qint64 now);

    Limits _limits;
    Clock _clock;
    QHash<QString, Count> _byEmail;
    QHash<QString, Count> _byAddress;
};
