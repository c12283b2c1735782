#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// The waits between attempts to reach the service again: doubling from `firstMs` up to
// `maxMs`, each one drawn from the upper half of its step, so that clients cut off at the
// same moment do not all come back at the same moment.
class RetrySchedule : public QObject {
    Q_OBJECT
public:
    struct Options {
        int firstMs = 1000;
        int maxMs = 30000;
    };

    explicit RetrySchedule(Options options, QObject* parent = nullptr);

    // The wait before attempt number `failures` + 1, for a `random` in [0, 1).
    static int delayMs(const Options& options, int failures, double random);

    // Runs `attempt` once the next wait is over; replaces one still waiting.
    void schedule(std::function<void()> attempt);
    // After a success: the next wait is the first one again.
    void reset();
    // Drops a waiting attempt.
    void cancel();
    bool isWaiting() const { return _timer.isActive(); }

private:
    Options _options;
    int _failures = 0;
    QTimer _timer;
    std::function<void()> _attempt;
};
