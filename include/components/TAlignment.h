#pragma once
// The nine placements of a text or picture inside a box: column = value % 3
// (left, centre, right), row = value / 3 (up, centre, down).

enum TAlignment {
    LEFT_UP = 0,
    CENTER_UP = 1,
    RIGHT_UP = 2,
    LEFT_CENTER = 3,
    CENTER_CENTER = 4,
    RIGHT_CENTER = 5,
    LEFT_DOWN = 6,
    CENTER_DOWN = 7,
    RIGHT_DOWN = 8,
};

// 0 left, 1 centre, 2 right; an unknown value counts as left.
inline int AlignColumn(TAlignment align) {
    const int v = static_cast<int>(align);
    return v >= 0 && v <= 8 ? v % 3 : 0;
}
// 0 up, 1 centre, 2 down; an unknown value counts as up.
inline int AlignRow(TAlignment align) {
    const int v = static_cast<int>(align);
    return v >= 0 && v <= 8 ? v / 3 : 0;
}
