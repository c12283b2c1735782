/*
 * Keeps row heights with their running sums, which turn a row into a position and a position into
 * a row. Edits only lower a mark for the first stale sum; the next read recomputes from there on.
 */
#include "screens/chat/row_heights.h"

#include <algorithm>

void RowHeights::assign(QList<int> heights) {
    _heights = std::move(heights);
    _tops.resize(_heights.size() + 1);
    _dirtyFrom = 0;
}

bool RowHeights::set(int row, int height) {
    if (_heights[row] == height)
        return false;
    _heights[row] = height;
    _changedFrom(row);
    return true;
}

void RowHeights::insert(int at, const QList<int>& heights) {
    _heights.insert(at, heights.size(), 0);
    std::copy(heights.cbegin(), heights.cend(), _heights.begin() + at);
    _tops.insert(at + 1, heights.size(), 0); // row `at` begins where it did
    _changedFrom(at);
}

void RowHeights::remove(int first, int count) {
    _heights.remove(first, count);
    _tops.remove(first + 1, count); // the first removed row's top stays
    _changedFrom(first);
}

void RowHeights::_changedFrom(int row) {
    _dirtyFrom = std::min(_dirtyFrom, row);
}

void RowHeights::_update() const {
    const int rows = count();
    if (_dirtyFrom > rows)
        return;
    // The top at the mark is still right, as a height moves only later rows. Tops 0, 10, 30, 60
    // with row 1 going from 20 to 25: the pass starts at 10 and gives 35, 65.
    int y = _tops[_dirtyFrom];
    for (int row = _dirtyFrom; row < rows; ++row) {
        _tops[row] = y;
        y += _heights[row];
    }
    _tops[rows] = y;
    _dirtyFrom = rows + 1;
}

int RowHeights::top(int row) const {
    _update();
    return _tops[std::clamp(row, 0, count())];
}

int RowHeights::rowAt(int y) const {
    _update();
    const int rows = count();
    if (rows == 0 || y < 0 || y >= _tops[rows])
        return -1;
    // Finds the first top beyond `y`; the row before it holds `y`. With tops 0, 10, 30, y = 10
    // gives row 1.
    const auto it = std::upper_bound(_tops.cbegin(), _tops.cbegin() + rows, y);
    return int(it - _tops.cbegin()) - 1;
}
