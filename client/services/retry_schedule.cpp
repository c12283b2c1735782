/*
 * Turns a count of failures into a randomised wait and runs a stored callback when it ends.
 * schedule() raises the count itself, so waits grow until reset(); cancel() keeps the count.
 */
#include "services/retry_schedule.h"

#include <QRandomGenerator>
#include <algorithm>

RetrySchedule::RetrySchedule(Options options, QObject* parent)
    : QObject(parent), _options(options) {
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, [this] {
        // Moved out first: the attempt may schedule the next one.
        if (auto attempt = std::exchange(_attempt, {}))
            attempt();
    });
}

int RetrySchedule::delayMs(const Options& options, int failures, double random) {
    qint64 step = std::max(1, options.firstMs);
    // Stopping at the cap keeps the doubling from overflowing. With the defaults, 5 failures reach
    // 32000, cut to 30000, so the wait lies between 15000 and 30000.
    for (int i = 0; i < failures && step < options.maxMs; ++i)
        step *= 2;
    step = std::min<qint64>(step, std::max(options.maxMs, options.firstMs));
    const qint64 half = step / 2;
    return int(half + qint64(double(step - half) * std::clamp(random, 0.0, 1.0)));
}

void RetrySchedule::schedule(std::function<void()> attempt) {
    _attempt = std::move(attempt);
    _timer.start(delayMs(_options, _failures, QRandomGenerator::global()->generateDouble()));
    ++_failures;
}

void RetrySchedule::reset() {
    _failures = 0;
}

void RetrySchedule::cancel() {
    _timer.stop();
    _attempt = {};
}
