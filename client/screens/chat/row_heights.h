#pragma once

#include <QList>

// The heights of a list's rows and where each row begins. A change of a few rows moves
// the running sums after them only; the sums are brought up to date when next read, so
// many changes in a row cost one pass.
class RowHeights {
public:
    int count() const { return int(_heights.size()); }
    int height(int row) const { return _heights[row]; }
    // Where `row` begins; `count()` gives the whole height. Rows outside are clamped.
    int top(int row) const;
    int total() const { return top(count()); }
    // The row that holds `y`, or -1 outside the rows.
    int rowAt(int y) const;

    void assign(QList<int> heights);
    // False when the row already had that height.
    bool set(int row, int height);
    void insert(int at, const QList<int>& heights);
    void remove(int first, int count);

private:
    void _changedFrom(int row);
    void _update() const;

    QList<int> _heights;
    mutable QList<int> _tops{0}; // one more than the rows: the last is the whole height
    mutable int _dirtyFrom = 0;  // the first row whose top may be stale
};
