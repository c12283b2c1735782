#pragma once

#include <QElapsedTimer>
#include <QTimer>

// The longest time the event loop went without a turn while it ran: a timer that fires on
// every turn notes the gap since the one before. Work done on the UI thread between two
// turns, by a paint or a slot, shows as a gap.
class StallMeter {
public:
    StallMeter() {
        _ticker.setInterval(0);
        QObject::connect(&_ticker, &QTimer::timeout, [this] {
            _longest = qMax(_longest, _sinceLast.restart());
            ++_turns;
        });
        _sinceLast.start();
        _ticker.start();
    }
    // Includes the time since the last turn, so a stall still going on counts too.
    qint64 longestMs() const { return qMax(_longest, _sinceLast.elapsed()); }
    int turns() const { return _turns; }

private:
    QTimer _ticker;
    QElapsedTimer _sinceLast;
    qint64 _longest = 0;
    int _turns = 0;
};
